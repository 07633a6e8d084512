#include "DriverThread.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>

#include "DriverProcess.h"
#include "ParcelObjects.h"
#include "base/CallingContext.h"
#include "base/HandOver.h"
#include "base/HeapTrim.h"
#include "base/ReceiveBudget.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// The most descriptors one array may hold that are closed, beyond which it is no array the
// driver could have filled: the process could not hold them.
const uint64_t kMaxArrayFds = 1 << 20;

}  // namespace

// Initial-exec, as the calling context's: the stand-in is linked, never dlopen()ed, so that every
// call reaches its thread's buffers without a __tls_get_addr() call.
DriverThread& DriverThread::current(DriverProcess* process) {
    static thread_local DriverThread sThread __attribute__((tls_model("initial-exec")));
    if (sThread.mProcess != process) {
        sThread.mProcess = process;
        sThread.mOut.clear();
        sThread.mIn.clear();
    }
    return sThread;
}

DriverThread::~DriverThread() {
    if (mProcess == NULL || mProcess != DriverProcess::opened()) return;
    flush();  // the buffers it was done with, which would otherwise wait for its next command
    int32_t unused = 0;
    mProcess->sys().ioctl(mProcess->fd(), BINDER_THREAD_EXIT, &unused);
}

// One BINDER_WRITE_READ: what is left to write and, when |receive| says so and nothing read is
// left to handle, a read. The driver may take only part of the commands: the rest stays.
status_t DriverThread::talk(bool receive) {
    if (receive && mIn.pending()) return NO_ERROR;
    if (!receive && mOut.empty()) return NO_ERROR;
    binder_write_read bwr;
    memset(&bwr, 0, sizeof(bwr));
    bwr.write_size = mOut.size();
    bwr.write_buffer = reinterpret_cast<uintptr_t>(mOut.data());
    if (receive) {
        bwr.read_size = ReturnReader::kCapacity;
        bwr.read_buffer = reinterpret_cast<uintptr_t>(mIn.buffer());
    }
    int rc;
    do {
        rc = mProcess->sys().ioctl(mProcess->fd(), BINDER_WRITE_READ, &bwr);
    } while (rc < 0 && errno == EINTR && bwr.write_consumed == 0 && bwr.read_consumed == 0);
    const int err = rc < 0 ? errno : 0;
    mOut.consume(bwr.write_consumed);
    if (receive) mIn.filled(bwr.read_consumed);
    if (rc < 0 && err != EINTR) return -err;
    return NO_ERROR;
}

// Hands every command left to the driver, without reading. A BC_FREE_BUFFER that the driver did
// not take behind a reply it failed to deliver goes now: left behind, it would leak the buffer.
void DriverThread::flush() {
    for (int tries = 0; !mOut.empty() && tries < 8; ++tries) {
        const size_t before = mOut.size();
        if (talk(false) != NO_ERROR) break;
        // Nothing taken: the driver holds an answer for this thread that only a read gives.
        if (mOut.size() == before) break;
    }
}

status_t DriverThread::fromDriver(Parcel* parcel, const binder_transaction_data& tr) {
    const uint8_t* const data = reinterpret_cast<const uint8_t*>(tr.data.ptr.buffer);
    const binder_size_t* const offsets =
            reinterpret_cast<const binder_size_t*>(tr.data.ptr.offsets);
    DriverProcess* const process = mProcess;
    return ParcelObjects::fromDriver(
            parcel, data, tr.data_size, offsets, tr.offsets_size / sizeof(binder_size_t),
            [process](uint32_t handle) { return process->proxyFor(handle); });
}

status_t DriverThread::transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags) {
    std::vector<binder_size_t> offsets;
    if (ParcelObjects::offsets(data, &offsets) != NO_ERROR) {
        HB_LOGE("transaction %u refused: it holds a binder that cannot cross processes", code);
        return INVALID_OPERATION;
    }
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    binder_transaction_data tr;
    memset(&tr, 0, sizeof(tr));
    tr.target.handle = handle;
    tr.code = code;
    tr.flags = TF_ACCEPT_FDS | (oneway ? TF_ONE_WAY : 0);
    tr.data_size = data.dataSize();
    tr.data.ptr.buffer = reinterpret_cast<uintptr_t>(data.data());
    tr.offsets_size = offsets.size() * sizeof(binder_size_t);
    tr.data.ptr.offsets = reinterpret_cast<uintptr_t>(offsets.data());

    mOut.putTransaction(BC_TRANSACTION, tr);
    status_t err;
    if (oneway) {
        err = waitForResponse(NULL, false);
    } else if (reply != NULL) {
        err = waitForResponse(reply, true);
    } else {
        Parcel discarded;
        err = waitForResponse(&discarded, true);
    }
    // What came meanwhile is answered with the thread's next command, as the reply's buffer is
    // freed then: one ioctl a call.
    return err;
}

status_t DriverThread::waitForResponse(Parcel* reply, bool expectReply) {
    for (;;) {
        const status_t err = talk(true);
        if (err != NO_ERROR) {
            if (reply != NULL) reply->setDataSize(0);
            return err == -EBADF || err == -ENODEV ? DEAD_OBJECT : err;
        }
        uint32_t cmd;
        ReturnArg arg;
        while (mIn.next(&cmd, &arg, sizeof(arg))) {
            switch (cmd) {
                case BR_TRANSACTION_COMPLETE:
                case BR_ONEWAY_SPAM_SUSPECT:
                    if (!expectReply) return NO_ERROR;
                    break;
                case BR_DEAD_REPLY:
                    if (reply != NULL) reply->setDataSize(0);
                    return DEAD_OBJECT;
                case BR_FAILED_REPLY:
                case BR_FROZEN_REPLY:
                    if (reply != NULL) reply->setDataSize(0);
                    return FAILED_TRANSACTION;
                case BR_REPLY:
                    return takeReply(arg.transaction, reply);
                default:
                    execute(cmd, arg);
                    break;
            }
        }
    }
}

// The caller's parcel reads the reply where the driver put it, and its buffer goes back with the
// thread's next command once the parcel is done with it. A status reply, and one that holds
// objects, are copied out and freed so.
status_t DriverThread::takeReply(const binder_transaction_data& tr, Parcel* reply) {
    if ((tr.flags & TF_STATUS_CODE) == 0 && reply != NULL && tr.offsets_size == 0) {
        readInPlace(reply, tr);
        return NO_ERROR;
    }
    status_t err = NO_ERROR;
    if ((tr.flags & TF_STATUS_CODE) != 0) {
        err = FAILED_TRANSACTION;
        if (tr.data_size >= sizeof(status_t)) {
            memcpy(&err, reinterpret_cast<const void*>(tr.data.ptr.buffer), sizeof(err));
        }
        if (reply != NULL) reply->setDataSize(0);
    } else if (reply != NULL) {
        err = fromDriver(reply, tr);
    }
    freeBuffer(tr);
    return err;
}

// A buffer that holds no object is read where the driver put it, and nothing needs closing
// when it goes: only the free.
void DriverThread::readInPlace(Parcel* parcel, const binder_transaction_data& tr) {
    ParcelObjects::readInPlace(parcel, reinterpret_cast<const uint8_t*>(tr.data.ptr.buffer),
                               tr.data_size, &DriverThread::releaseInPlace, mProcess);
}

// The free of a buffer read in place goes with the next command of the thread that was done with
// it (a parcel of the parent's, in a child after fork(), names nothing of the child's).
void DriverThread::releaseInPlace(const uint8_t* data, void* cookie) {
    DriverProcess* const process = static_cast<DriverProcess*>(cookie);
    if (!process->ownedHere()) return;
    DriverThread& t = current(process);
    t.mOut.put(BC_FREE_BUFFER, static_cast<binder_uintptr_t>(reinterpret_cast<uintptr_t>(data)));
}

void DriverThread::execute(uint32_t cmd, const ReturnArg& arg) {
    if (cmd == BR_INCREFS || cmd == BR_ACQUIRE || cmd == BR_RELEASE || cmd == BR_DECREFS) {
        takeOver(reinterpret_cast<const void*>(static_cast<uintptr_t>(arg.ptrCookie.cookie)));
    }
    switch (cmd) {
        case BR_NOOP:
        case BR_OK:
        case BR_FINISHED:
        case BR_TRANSACTION_COMPLETE:
        case BR_ONEWAY_SPAM_SUSPECT:
        case BR_CLEAR_DEATH_NOTIFICATION_DONE:
            break;
        case BR_ERROR:
            HB_LOGE("the binder driver reports error %d", arg.value);
            break;
        case BR_TRANSACTION:
            executeTransaction(arg.transaction);
            break;
        case BR_REPLY:
            // A reply nobody waits for any more: its buffer goes back.
            freeBuffer(arg.transaction);
            break;
        case BR_INCREFS:
            // The context manager's node (0) is no object of this process.
            if (arg.ptrCookie.ptr != 0) {
                reinterpret_cast<RefBase::weakref_type*>(static_cast<uintptr_t>(arg.ptrCookie.ptr))
                        ->incWeak(mProcess);
            }
            mOut.putPtrCookie(BC_INCREFS_DONE, arg.ptrCookie.ptr, arg.ptrCookie.cookie);
            break;
        case BR_ACQUIRE:
            if (arg.ptrCookie.cookie != 0) {
                reinterpret_cast<BBinder*>(static_cast<uintptr_t>(arg.ptrCookie.cookie))
                        ->incStrong(mProcess);
            }
            mOut.putPtrCookie(BC_ACQUIRE_DONE, arg.ptrCookie.ptr, arg.ptrCookie.cookie);
            break;
        case BR_RELEASE:
            if (arg.ptrCookie.cookie != 0) {
                releaseObject(static_cast<uintptr_t>(arg.ptrCookie.cookie));
            }
            break;
        case BR_DECREFS:
            if (arg.ptrCookie.ptr != 0) {
                reinterpret_cast<RefBase::weakref_type*>(static_cast<uintptr_t>(arg.ptrCookie.ptr))
                        ->decWeak(mProcess);
            }
            break;
        case BR_SPAWN_LOOPER:
            mProcess->spawnLooper();
            break;
        case BR_DEAD_BINDER:
            mProcess->deathArrived(arg.cookie);
            mOut.put(BC_DEAD_BINDER_DONE, arg.cookie);
            break;
        default:
            HB_LOGW("unexpected %s (0x%x) from the binder driver", returnName(cmd), cmd);
            break;
    }
}

void DriverThread::executeTransaction(const binder_transaction_data& tr) {
    sp<IBinder> target;
    if (tr.target.ptr == 0) {
        target = mProcess->contextObject();
    } else {
        takeOver(reinterpret_cast<const void*>(static_cast<uintptr_t>(tr.cookie)));
        target = reinterpret_cast<BBinder*>(static_cast<uintptr_t>(tr.cookie));
    }
    if ((tr.flags & TF_ONE_WAY) != 0) {
        queueOneway(tr, target);
        return;
    }
    // Read where the driver put it, unless it holds objects, which are recorded in a copy.
    Parcel data;
    const bool inPlace = tr.offsets_size == 0;
    status_t err = NO_ERROR;
    if (inPlace) {
        readInPlace(&data, tr);
    } else {
        err = fromDriver(&data, tr);
    }
    Parcel reply;
    if (err == NO_ERROR) {
        if (target == NULL) {
            err = UNKNOWN_TRANSACTION;
        } else {
            // The driver's word on the sender: its pid and effective uid.
            ScopedCallingContext caller(tr.sender_pid, tr.sender_euid);
            err = target->transact(tr.code, data, &reply, tr.flags);
        }
    }
    sendReply(reply, err, tr, inPlace ? &data : NULL);
    // A large call leaves large blocks behind, the stub's copies of its arguments among them.
    HeapTrim::self().freed(static_cast<size_t>(tr.data_size) + reply.dataCapacity());
}

// A one-way call leaves the driver's buffer at once: what the service will read is copied into
// the queue (within its sender's share of it), and the buffer freed, so that the space the kernel
// takes from every sender's one-way half is held only for as long as the copy takes, and the
// kernel hands over the binder's next one-way call. The queue runs them in turn between senders,
// one at a time per binder, each sender's in order; this thread runs them if no other does.
void DriverThread::queueOneway(const binder_transaction_data& tr, const sp<IBinder>& target) {
    const uid_t uid = tr.sender_euid;
    Parcel* const data = new Parcel;
    bool queued = false;
    bool runs = false;
    if (target != NULL && fromDriver(data, tr) == NO_ERROR) {
        const ReceiveBudget::Result taken = ReceiveBudget::self().take(tr.data_size, true, uid);
        if (taken == ReceiveBudget::TAKEN) {
            runs = mProcess->oneway().add(OnewayQueue::Job{
                    target, data, static_cast<size_t>(tr.data_size), tr.code, uid});
            queued = true;
        } else {
            HB_LOGE("one-way transaction of %llu bytes from uid %u dropped: %s",
                    static_cast<unsigned long long>(tr.data_size), static_cast<unsigned>(uid),
                    taken == ReceiveBudget::OVER_UID_SHARE
                            ? "it does not fit that uid's share of the one-way queue"
                    : taken == ReceiveBudget::OVER_UNGRANTED
                            ? "the uids granted nothing hold their share of the one-way queue"
                            : "the one-way queue is full");
        }
    }
    if (!queued) {
        delete data;
        HeapTrim::self().freed(tr.data_size);
    }
    // Queued first: the kernel hands over the binder's next one-way call only once this one's
    // buffer is free, and that one must come after this one.
    freeBuffer(tr);
    flush();
    if (runs) runOneway(target.get());
}

void DriverThread::runOneway(IBinder* binder) {
    OnewayQueue::Job job;
    while (mProcess->oneway().next(binder, &job)) {
        Parcel discarded;
        {
            // The driver keeps no sender pid for a one-way call.
            ScopedCallingContext caller(0, job.uid);
            job.binder->transact(job.code, *job.data, &discarded, IBinder::FLAG_ONEWAY);
        }
        ReceiveBudget::self().give(job.size, true, job.uid);
        delete job.data;
        HeapTrim::self().freed(job.size);
    }
}

// A received buffer goes back to the driver only after every descriptor that arrived in it is
// closed, as the platform's libbinder closes them: nothing a sender puts there stays open. The
// objects' bytes are left as the driver wrote them.
void DriverThread::freeBuffer(const binder_transaction_data& tr) {
    closeDescriptors(tr);
    mOut.put(BC_FREE_BUFFER, static_cast<binder_uintptr_t>(tr.data.ptr.buffer));
}

// A descriptor object (BINDER_TYPE_FD) holds one; an array of them (BINDER_TYPE_FDA) names
// where in its parent, a buffer object whose bytes the driver copied into this process's
// mapping, the driver wrote them.
void DriverThread::closeDescriptors(const binder_transaction_data& tr) {
    const size_t count = tr.offsets_size / sizeof(binder_size_t);
    const uint8_t* const data = reinterpret_cast<const uint8_t*>(tr.data.ptr.buffer);
    const uint8_t* const offsets = reinterpret_cast<const uint8_t*>(tr.data.ptr.offsets);
    const size_t size = tr.data_size;
    auto objectAt = [&](size_t i, void* out, size_t objectSize) {
        binder_size_t at;
        memcpy(&at, offsets + i * sizeof(at), sizeof(at));
        if (at > size || size - at < objectSize) return false;
        memcpy(out, data + at, objectSize);
        return true;
    };
    for (size_t i = 0; i < count; ++i) {
        binder_object_header hdr;
        if (!objectAt(i, &hdr, sizeof(hdr))) continue;
        if (hdr.type == BINDER_TYPE_FD) {
            binder_fd_object obj;
            if (objectAt(i, &obj, sizeof(obj))) mProcess->sys().close(static_cast<int>(obj.fd));
            continue;
        }
        if (hdr.type != BINDER_TYPE_FDA) continue;
        binder_fd_array_object array;
        binder_buffer_object parent;
        if (!objectAt(i, &array, sizeof(array)) || array.parent >= count ||
            !objectAt(static_cast<size_t>(array.parent), &parent, sizeof(parent)) ||
            parent.hdr.type != BINDER_TYPE_PTR) {
            continue;
        }
        const uint64_t bytes = array.num_fds * sizeof(uint32_t);
        if (array.num_fds > kMaxArrayFds || array.parent_offset > parent.length ||
            parent.length - array.parent_offset < bytes) {
            continue;
        }
        const uint8_t* const fds =
                reinterpret_cast<const uint8_t*>(parent.buffer) + array.parent_offset;
        if (!mProcess->inMapping(fds, bytes)) continue;
        for (uint64_t n = 0; n < array.num_fds; ++n) {
            uint32_t fd;
            memcpy(&fd, fds + n * sizeof(fd), sizeof(fd));
            mProcess->sys().close(static_cast<int>(fd));
        }
    }
}

// The reply and then the request's buffer, in one write. When the reply cannot be delivered (it
// does not fit the caller's buffer, or the caller is gone) the driver stops at it, and the free
// goes with the next write.
void DriverThread::sendReply(const Parcel& reply, status_t err,
                             const binder_transaction_data& request, Parcel* readInPlace) {
    std::vector<binder_size_t> offsets;
    if (err >= NO_ERROR && ParcelObjects::offsets(reply, &offsets) != NO_ERROR) {
        HB_LOGE("reply refused: it holds a binder that cannot cross processes");
        err = INVALID_OPERATION;
    }
    binder_transaction_data tr;
    memset(&tr, 0, sizeof(tr));
    status_t statusWord = err;
    if (err < NO_ERROR) {
        tr.flags = TF_STATUS_CODE;
        tr.data_size = sizeof(statusWord);
        tr.data.ptr.buffer = reinterpret_cast<uintptr_t>(&statusWord);
    } else {
        tr.data_size = reply.dataSize();
        tr.data.ptr.buffer = reinterpret_cast<uintptr_t>(reply.data());
        tr.offsets_size = offsets.size() * sizeof(binder_size_t);
        tr.data.ptr.offsets = reinterpret_cast<uintptr_t>(offsets.data());
    }
    mOut.putTransaction(BC_REPLY, tr);
    if (readInPlace != NULL) {
        readInPlace->freeData();  // which gives the request's buffer back
    } else {
        freeBuffer(request);
    }
    const status_t sent = waitForResponse(NULL, false);
    (void)sent;  // a caller gone or out of room: nothing for this side to do
    flush();
}

void DriverThread::releaseObject(uintptr_t cookie) {
    reinterpret_cast<BBinder*>(cookie)->decStrong(mProcess);
}

void DriverThread::writeRefs(uint32_t first, uint32_t second, uint32_t handle) {
    mOut.put(first, handle);
    if (second != 0) mOut.put(second, handle);
    flush();
}

void DriverThread::writeDeath(uint32_t cmd, uint32_t handle, uint64_t cookie) {
    mOut.putHandleCookie(cmd, handle, cookie);
    flush();
}

void DriverThread::joinThreadPool(bool isMain) {
    mOut.put(isMain ? BC_ENTER_LOOPER : BC_REGISTER_LOOPER);
    for (;;) {
        const status_t err = talk(true);
        if (err != NO_ERROR) {
            HB_LOGE("binder thread stops: %s", strerror(-err));
            break;
        }
        uint32_t cmd;
        ReturnArg arg;
        while (mIn.next(&cmd, &arg, sizeof(arg))) execute(cmd, arg);
    }
    mOut.put(BC_EXIT_LOOPER);
    flush();
}

}  // namespace host
}  // namespace android
