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
#include "base/log/HostLog.h"

namespace android {
namespace host {

DriverThread& DriverThread::current(DriverProcess* process) {
    static thread_local DriverThread sThread;
    if (sThread.mProcess != process) {
        sThread.mProcess = process;
        sThread.mOut.clear();
        sThread.mIn.clear();
    }
    return sThread;
}

DriverThread::~DriverThread() {
    if (mProcess == NULL || mProcess != DriverProcess::opened()) return;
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
    // The answers to what came meanwhile (references taken, buffers freed) go now.
    flush();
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

// The reply's bytes are copied into the caller's parcel and its buffer freed at once.
status_t DriverThread::takeReply(const binder_transaction_data& tr, Parcel* reply) {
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
    mOut.put(BC_FREE_BUFFER, static_cast<binder_uintptr_t>(tr.data.ptr.buffer));
    return err;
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
            mOut.put(BC_FREE_BUFFER,
                     static_cast<binder_uintptr_t>(arg.transaction.data.ptr.buffer));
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
    const binder_uintptr_t request = tr.data.ptr.buffer;
    const bool oneway = (tr.flags & TF_ONE_WAY) != 0;
    Parcel data;
    status_t err = fromDriver(&data, tr);
    Parcel reply;
    if (err == NO_ERROR) {
        sp<IBinder> target;
        if (tr.target.ptr == 0) {
            target = mProcess->contextObject();
        } else {
            takeOver(reinterpret_cast<const void*>(static_cast<uintptr_t>(tr.cookie)));
            target = reinterpret_cast<BBinder*>(static_cast<uintptr_t>(tr.cookie));
        }
        if (target == NULL) {
            err = UNKNOWN_TRANSACTION;
        } else {
            // The driver's word on the sender: its pid (0 for a one-way call) and effective uid.
            ScopedCallingContext caller(tr.sender_pid, tr.sender_euid);
            err = target->transact(tr.code, data, &reply, tr.flags);
        }
    }
    if (oneway) {
        mOut.put(BC_FREE_BUFFER, request);
        return;
    }
    sendReply(reply, err, request);
}

// The reply and then the request's buffer, in one write. When the reply cannot be delivered (it
// does not fit the caller's buffer, or the caller is gone) the driver stops at it, and the free
// goes with the next write.
void DriverThread::sendReply(const Parcel& reply, status_t err, binder_uintptr_t request) {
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
    mOut.put(BC_FREE_BUFFER, request);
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
