/*
 * Drives one client's mixed transactions and keeps, for each of its SIMs, a copy of what the
 * service should hold. prime() brings the copies and the service into step; step() draws a SIM and
 * an operation, whose check function judges the reply and updates the copy. The two loops at the
 * end turn these outcomes into a Tally for the parent process.
 */
#include "Client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ServiceRun.h"
#include "SimLayout.h"
#include "support/Clock.h"
#include "support/Deadline.h"

namespace android {
namespace load {

Client::Client(int id, const sp<IVSIMService>& vsim) : mRnd(id + 1), mVsim(vsim) {
    for (int s = 0; s < kSims; ++s) {
        char imsi[32];
        // Fifteen digits: SIM 2 of client 3 is 9 000003 00000002. The modulo keeps the id within
        // its six digits.
        snprintf(imsi, sizeof(imsi), "9%06u%08u", static_cast<unsigned>(id) % 1000000u,
                 static_cast<unsigned>(s));
        mSims[s].imsi = imsi;
    }
}

bool Client::prime() {
    for (OwnSim& sim : mSims) {
        std::vector<unsigned char> info = makeInfo(1, sim.imsi, mRnd);
        if (mVsim->sim_add_v1(info.data()) != 0) return false;
        sim.version = 1;
        sim.info = info;
        unsigned char* r = mVsim->sim_get(sim.imsi.c_str());
        if (r == NULL) return false;
        // An earlier client with this id may have left a count above 0, so take the service's
        // count before comparing the rest.
        memcpy(&sim.ops, r + example::kRecordOps, 4);
        const bool ok = recordMatches(sim, r);
        free(r);
        if (!ok) return false;
    }
    return true;
}

Outcome Client::step(size_t* operation) {
    OwnSim& sim = mSims[mRnd.below(kSims)];
    int held = 0;
    for (const OwnSim& o : mSims) held += o.version != 0;
    *operation = drawOperation(mRnd);
    const Operation& op = kOperations[*operation];
    Turn turn{*mVsim, mRnd, sim, held};
    Request request;
    Reply reply;
    op.send(turn, &request, &reply);
    return op.check(turn, request, reply);
}

Tally runClient(int id, long long calls, long long untilMs) {
    Tally t;
    sp<IVSIMService> vsim = connect();
    if (vsim == NULL) {
        t.failed = 1;
        return t;
    }
    Client client(id, vsim);
    if (!client.prime()) {
        t.wrong = 1;
        return t;
    }
    // With |calls| at 0 only the clock ends the loop, and it is read between calls, so the last
    // one may end after |untilMs|.
    while (calls > 0 ? t.calls < calls : test::monotonicMs() < untilMs) {
        size_t operation;
        const long long start = test::monotonicMs();
        const Outcome outcome = client.step(&operation);
        const long long end = test::monotonicMs();
        ++t.calls;
        t.slowestMs = std::max(t.slowestMs, end - start);
        t.count(operation, outcome);
    }
    return t;
}

Tally runUntilFailure(int id) {
    Tally t;
    sp<IVSIMService> vsim = connect();
    if (vsim == NULL) return t;
    Client client(id, vsim);
    // The bound only stops a hang.
    for (const test::Deadline bound(120000); !bound.passed();) {
        size_t operation;
        const long long start = test::monotonicMs();
        const Outcome outcome = client.step(&operation);
        ++t.calls;
        // An expected refusal looks the same from a dead service, so a few calls may still pass as
        // right after its death.
        if (outcome != Outcome::kRight) {
            t.count(operation, outcome);
            t.lastReturnMs = test::monotonicMs();
            t.slowestMs = t.lastReturnMs - start;
            break;
        }
    }
    const long long start = test::monotonicMs();
    const int status = vsim->sim_op("900000000000001");
    if (status != DEAD_OBJECT) ++t.wrong;
    t.slowestMs = std::max(t.slowestMs, test::monotonicMs() - start);
    return t;
}

}  // namespace load
}  // namespace android
