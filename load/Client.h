/*
 * A load client: SIMs of its own, and the loops that make mixed transactions on them and check
 * every reply.
 */
#ifndef VSIM_LOAD_CLIENT_H
#define VSIM_LOAD_CLIENT_H

#include <stddef.h>

#include <vsim/IVSIMService.h>

#include "Operations.h"
#include "Report.h"

namespace android {
namespace load {

class Client {
public:
    // The IMSIs of client |id| are its own: no other id has them.
    Client(int id, const sp<IVSIMService>& vsim);

    // Uploads every SIM of this client and learns what the service keeps across uploads (the
    // count of operations), so that a client can take over the SIMs of an earlier one with the
    // same id. False when the service did not take them.
    bool prime();

    // One transaction of an operation drawn by weight, whose index goes to |*operation|.
    Outcome step(size_t* operation);

private:
    static const int kSims = 4;

    Random mRnd;
    sp<IVSIMService> mVsim;
    OwnSim mSims[kSims];
};

// Mixed transactions on a connection of its own, primed first: |calls| of them, or until
// |untilMs| when |calls| is 0.
Tally runClient(int id, long long calls, long long untilMs);

// Mixed transactions, unprimed, until the first one that does not come out right, whose return
// time and duration the tally keeps; then one more call, which must fail at once as the service's
// death makes it.
Tally runUntilFailure(int id);

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_CLIENT_H
