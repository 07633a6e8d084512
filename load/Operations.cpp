#include "Operations.h"

#include <stdio.h>
#include <string.h>

#include "Answers.h"
#include "SimLayout.h"

namespace android {
namespace load {

using namespace android::example;

namespace {

// A status result: right when it is |want|; a DEAD_OBJECT means the call did not get through.
Outcome statusIs(int status, int want) {
    if (status == want) return Outcome::kRight;
    return status == DEAD_OBJECT ? Outcome::kFailed : Outcome::kWrong;
}

// A string result: right when it satisfies |ok|; none at all means the call did not get through.
template <typename Predicate>
Outcome textIs(const char* text, Predicate ok) {
    if (text == NULL) return Outcome::kFailed;
    return ok(text) ? Outcome::kRight : Outcome::kWrong;
}

// A result that must be missing, as a refusal gives it: a failed call gives the same, so only a
// result that came back counts as wrong.
Outcome noResult(const void* result) {
    return result == NULL ? Outcome::kRight : Outcome::kWrong;
}

// Upload, in a version of the client's choosing.
void sendUpload(Turn& t, Request* q, Reply* r) {
    q->version = 1 + t.rnd.below(3);
    q->info = makeInfo(q->version, t.sim.imsi, t.rnd);
    if (q->version == 1) {
        r->status = t.vsim.sim_add_v1(q->info.data());
    } else if (q->version == 2) {
        r->status = t.vsim.sim_add_v2(q->info.data());
    } else {
        r->status = t.vsim.sim_add_v3(q->info.data());
    }
}

Outcome checkUpload(Turn& t, const Request& q, const Reply& r) {
    if (r.status == 0) {
        t.sim.version = q.version;
        t.sim.info = q.info;
    }
    return statusIs(r.status, 0);
}

// A block whose version does not fit its size: the library refuses it.
void sendMismatchedUpload(Turn& t, Request* q, Reply* r) {
    q->info = makeInfo(2, t.sim.imsi, t.rnd);
    r->status = t.vsim.sim_add_v1(q->info.data());
}

Outcome checkMismatchedUpload(Turn&, const Request&, const Reply& r) {
    return statusIs(r.status, ERR_SIM_INFO_INVALID);
}

void sendLookup(Turn& t, Request*, Reply* r) {
    r->record = t.vsim.sim_get(t.sim.imsi.c_str());
}

Outcome checkLookup(Turn& t, const Request&, const Reply& r) {
    if (t.sim.version == 0) return noResult(r.record);
    if (r.record == NULL) return Outcome::kFailed;
    return recordMatches(t.sim, r.record) ? Outcome::kRight : Outcome::kWrong;
}

void sendOperation(Turn& t, Request*, Reply* r) {
    r->status = t.vsim.sim_op(t.sim.imsi.c_str());
}

Outcome checkOperation(Turn& t, const Request&, const Reply& r) {
    const int want = t.sim.version == 0 ? NAME_NOT_FOUND : 0;
    if (r.status == 0) ++t.sim.ops;
    return statusIs(r.status, want);
}

// Authentication with a block, or without one; of a SIM the service does not hold, without.
void sendAuth(Turn& t, Request* q, Reply* r) {
    if (t.sim.version == 0) {
        q->apdu = "00A4";
        r->text = t.vsim.auth(t.sim.imsi.c_str(), q->apdu.c_str());
        return;
    }
    char apdu[24];
    snprintf(apdu, sizeof(apdu), "80%08X", t.rnd.next());
    q->apdu = apdu;
    q->block.resize(t.rnd.below(64));
    for (unsigned char& b : q->block) b = static_cast<unsigned char>(t.rnd.next());
    if (q->block.empty()) {
        r->text = t.vsim.auth(t.sim.imsi.c_str(), apdu);
    } else {
        r->text = t.vsim.auth(t.sim.imsi.c_str(), apdu, static_cast<unsigned int>(q->block.size()),
                              q->block.data());
    }
}

Outcome checkAuth(Turn& t, const Request& q, const Reply& r) {
    if (t.sim.version == 0) return noResult(r.text);
    const std::string want = authAnswer(t.sim.info.data(), t.sim.imsi.c_str(), q.apdu.c_str(),
                                        static_cast<unsigned int>(q.block.size()), q.block.data());
    return textIs(r.text, [&](const char* s) { return want == s; });
}

// Enrollment: a counter that all clients share, and the argument echoed.
void sendEnroll(Turn& t, Request* q, Reply* r) {
    q->arg = 1 + static_cast<int>(t.rnd.below(kMaxEnrollArg));
    r->text = t.vsim.enroll(q->arg);
}

Outcome checkEnroll(Turn&, const Request& q, const Reply& r) {
    return textIs(r.text, [&](const char* s) {
        unsigned int count;
        int arg;
        return parseEnrollAnswer(s, &count, &arg) && arg == q.arg;
    });
}

// An enrollment argument that the service refuses.
void sendRefusedEnroll(Turn& t, Request* q, Reply* r) {
    q->arg = -static_cast<int>(t.rnd.below(1000));
    r->text = t.vsim.enroll(q->arg);
}

Outcome checkRefusedEnroll(Turn&, const Request&, const Reply& r) {
    return noResult(r.text);
}

void sendValue(Turn& t, Request*, Reply* r) {
    r->status = t.vsim.get_value();
}

// How many SIMs: at least the ones this client holds, at most the store's cap. A failed call
// reads as 0.
Outcome checkValue(Turn& t, const Request&, const Reply& r) {
    if (r.status >= t.held && r.status <= static_cast<int>(kMaxSims)) return Outcome::kRight;
    return r.status == 0 ? Outcome::kFailed : Outcome::kWrong;
}

void sendText(Turn& t, Request*, Reply* r) {
    r->text = t.vsim.get_text();
}

Outcome checkText(Turn&, const Request&, const Reply& r) {
    return textIs(r.text,
                  [](const char* s) { return strncmp(s, kTextPrefix, strlen(kTextPrefix)) == 0; });
}

}  // namespace

const Operation kOperations[kOperationCount] = {
        {"sim_add", 2, sendUpload, checkUpload},
        {"sim_add mismatched", 1, sendMismatchedUpload, checkMismatchedUpload},
        {"sim_get", 2, sendLookup, checkLookup},
        {"sim_op", 1, sendOperation, checkOperation},
        {"auth", 2, sendAuth, checkAuth},
        {"enroll", 1, sendEnroll, checkEnroll},
        {"enroll refused", 1, sendRefusedEnroll, checkRefusedEnroll},
        {"get_value", 1, sendValue, checkValue},
        {"get_text", 1, sendText, checkText},
};

size_t drawOperation(Random& rnd) {
    static const uint32_t kTotal = [] {
        uint32_t total = 0;
        for (const Operation& op : kOperations) total += op.weight;
        return total;
    }();
    uint32_t n = rnd.below(kTotal);
    size_t i = 0;
    while (n >= kOperations[i].weight) n -= kOperations[i++].weight;
    return i;
}

std::vector<unsigned char> makeInfo(uint32_t version, const std::string& imsi, Random& rnd) {
    std::vector<unsigned char> info(version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE);
    for (unsigned char& b : info) b = static_cast<unsigned char>(rnd.next());
    memcpy(info.data(), &version, 4);
    memset(info.data() + kInfoImsi, 0, kImsiLen);
    memcpy(info.data() + kInfoImsi, imsi.data(), imsi.size());
    return info;
}

bool recordMatches(const OwnSim& sim, const unsigned char* record) {
    uint32_t active;
    memcpy(&active, record + kRecordActive, 4);
    if (active != 0 && active != 1) return false;
    unsigned char want[SIM_RECORD_V2_SIZE];
    makeRecord(sim.info.data(), sim.version, active, sim.ops, want);
    return memcmp(record, want, recordSize(sim.version)) == 0;
}

}  // namespace load
}  // namespace android
