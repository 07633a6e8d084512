/*
 * One transact() serves both modes and records around the call: the request before it, the reply
 * after it. A target takes precedence, and the scripted status and bytes are then unused.
 */
#include "ScriptedBinder.h"

#include "ParcelBytes.h"

namespace android {
namespace test {

void ScriptedBinder::answer(status_t status, const std::vector<uint8_t>& replyBytes) {
    mStatus = status;
    // With empty |replyBytes| this still replaces the caller's reply, by an empty one.
    mFillReply = true;
    mReplyBytes = replyBytes;
}

void ScriptedBinder::answerWithoutReply(status_t status) {
    mStatus = status;
    mFillReply = false;
    mReplyBytes.clear();
}

status_t ScriptedBinder::transact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    ++mCalls;
    mLastCode = code;
    mLastFlags = flags;
    mLastHadReply = reply != NULL;
    mLastRequest = contentOf(data);
    status_t status = mStatus;
    if (mTarget != NULL) {
        status = mTarget->transact(code, data, reply, flags);
    } else if (reply != NULL && mFillReply) {
        // In a buffer of its exact size, as a reply received from another process.
        reply->setData(mReplyBytes.data(), mReplyBytes.size());
    }
    if (reply != NULL) {
        mLastReply = contentOf(*reply);
    } else {
        // Otherwise a call without a reply would show the previous call's bytes.
        mLastReply.clear();
    }
    return status;
}

}  // namespace test
}  // namespace android
