#include "OnewayQueue.h"

namespace android {
namespace host {

bool OnewayQueue::add(const Job& job) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mQueues.find(job.binder.get());
    const bool idle = it == mQueues.end();
    if (idle) it = mQueues.emplace(job.binder.get(), std::deque<Job>()).first;
    it->second.push_back(job);
    return idle;
}

bool OnewayQueue::next(IBinder* binder, Job* out) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mQueues.find(binder);
    if (it == mQueues.end()) return false;
    if (it->second.empty()) {
        mQueues.erase(it);
        return false;
    }
    *out = it->second.front();
    it->second.pop_front();
    return true;
}

}  // namespace host
}  // namespace android
