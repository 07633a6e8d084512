/*
 * Private to the stand-in: the one-way transactions a service process has taken (off a socket,
 * or out of the driver's buffer) and not yet run. As on a device, those to one binder run one at a
 * time, each sender's in the order it sent them; those to different binders, and synchronous ones,
 * are not held behind them. Between senders (uids) a binder's calls take turns, so that no uid's
 * backlog delays another's.
 */
#ifndef ANDROID_HOST_ONEWAY_QUEUE_H
#define ANDROID_HOST_ONEWAY_QUEUE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <mutex>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

namespace android {
namespace host {

class OnewayQueue {
public:
    struct Job {
        sp<IBinder> binder;
        Parcel* data;  // owned by the job
        size_t size;   // its size, whose cost it took from the receive budget
        uint32_t code;
        uid_t uid;
    };

    // Queues |job| behind the others to its binder. True when none of them runs now: the caller
    // is then the one that runs them, taking each with next() until it gives false.
    bool add(const Job& job);

    // The next job to |binder| for the thread that runs them; false, and no thread runs them
    // any more, when there is none.
    bool next(IBinder* binder, Job* out);

private:
    struct Backlog {
        std::map<uid_t, std::deque<Job>> jobs;  // each uid's, in the order they came
        std::deque<uid_t> turns;                // the uids with jobs, the next one first
    };

    std::mutex mLock;
    // A binder is here while a thread runs its jobs.
    std::map<IBinder*, Backlog> mQueues;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_ONEWAY_QUEUE_H
