/*
 * Hands out jobs per binder, round robin among the uids that sent them. A binder's entry in
 * mQueues also marks that a thread is running its jobs: add() creates it, and next() erases it on
 * the call that finds no turns left, not when it gives the last job.
 */
#include "OnewayQueue.h"

namespace android {
namespace host {

bool OnewayQueue::add(const Job& job) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mQueues.find(job.binder.get());
    const bool idle = it == mQueues.end();
    if (idle) it = mQueues.emplace(job.binder.get(), Backlog()).first;
    std::deque<Job>& mine = it->second.jobs[job.uid];
    // Only a uid's first waiting job adds a turn, so a uid is never in turns twice.
    if (mine.empty()) it->second.turns.push_back(job.uid);
    mine.push_back(job);
    return idle;
}

bool OnewayQueue::next(IBinder* binder, Job* out) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mQueues.find(binder);
    if (it == mQueues.end()) return false;
    Backlog& b = it->second;
    if (b.turns.empty()) {
        mQueues.erase(it);
        return false;
    }
    const uid_t uid = b.turns.front();
    b.turns.pop_front();
    auto mine = b.jobs.find(uid);
    *out = mine->second.front();
    mine->second.pop_front();
    // A uid with more waits for its next turn behind the others.
    if (mine->second.empty()) {
        b.jobs.erase(mine);
    } else {
        b.turns.push_back(uid);
    }
    return true;
}

}  // namespace host
}  // namespace android
