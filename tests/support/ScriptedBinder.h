// A binder that stands where a proxy's peer would: it records every request, then either passes
// the call on to a target or answers as scripted. It claims no interface, so asInterface() makes
// a proxy on it.
#ifndef VSIM_TESTING_SCRIPTED_BINDER_H
#define VSIM_TESTING_SCRIPTED_BINDER_H

#include <stdint.h>

#include <vector>

#include <binder/Binder.h>

namespace android {
namespace test {

class ScriptedBinder : public BBinder {
public:
    // Every call goes on to |target|; without one, it is answered as answer() says (by default
    // NO_ERROR and an empty reply).
    explicit ScriptedBinder(const sp<IBinder>& target = NULL) : mTarget(target) {}

    // The status of every call, and the bytes it leaves in the caller's reply.
    void answer(status_t status, const std::vector<uint8_t>& replyBytes = {});
    // The status only: the caller's reply stays as it was.
    void answerWithoutReply(status_t status);

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;

    // What the last call brought, and what its reply held afterwards.
    int calls() const { return mCalls; }
    uint32_t lastCode() const { return mLastCode; }
    uint32_t lastFlags() const { return mLastFlags; }
    bool lastHadReply() const { return mLastHadReply; }
    const std::vector<uint8_t>& lastRequest() const { return mLastRequest; }
    const std::vector<uint8_t>& lastReply() const { return mLastReply; }

private:
    sp<IBinder> mTarget;
    status_t mStatus = NO_ERROR;
    bool mFillReply = true;
    std::vector<uint8_t> mReplyBytes;

    int mCalls = 0;
    uint32_t mLastCode = 0;
    uint32_t mLastFlags = 0;
    bool mLastHadReply = false;
    std::vector<uint8_t> mLastRequest;
    std::vector<uint8_t> mLastReply;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_SCRIPTED_BINDER_H
