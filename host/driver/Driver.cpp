#include "Driver.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <thread>
#include <vector>

#include <binder/Binder.h>

#include "DriverRef.h"
#include "HandOver.h"
#include "ParcelObjects.h"
#include "base/CallingContext.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

// A thread's command buffers. The commands a thread reads are handled in order, nested calls
// included: a transaction that arrives while the thread waits for its own reply is served on
// it, with the same buffers.
struct DriverThread {
    ~DriverThread();

    Driver* driver = NULL;  // the driver they were used with: a child after fork() starts anew
    CommandBuffer out;
    ReturnReader in;
};

namespace {

std::mutex& openLock() {
    static std::mutex* sLock = new std::mutex;
    return *sLock;
}

// Set once the device is open; a child after fork() opens its own.
std::atomic<Driver*> sDriver{NULL};
std::atomic<bool> sTried{false};
std::string* sError = new std::string;

DriverThread& threadBuffers() {
    static thread_local DriverThread sThread;
    return sThread;
}

}  // namespace

// A thread that ends tells the driver, which would otherwise keep its state for the thread id's
// next owner.
DriverThread::~DriverThread() {
    if (driver == NULL || driver != sDriver.load(std::memory_order_acquire)) return;
    int32_t unused = 0;
    ioctl(driver->fd(), BINDER_THREAD_EXIT, &unused);
}

Driver::Driver(const std::string& path, int fd, void* map) : mPath(path), mFd(fd), mMap(map) {}

Driver* Driver::open(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the binder device " + path + ": " + strerror(errno);
        return NULL;
    }
    binder_version version;
    if (ioctl(fd, BINDER_VERSION, &version) < 0) {
        *error = path + " is not a binder device: " + strerror(errno);
        close(fd);
        return NULL;
    }
    if (version.protocol_version != BINDER_CURRENT_PROTOCOL_VERSION) {
        *error = "the binder device " + path + " speaks protocol " +
                 std::to_string(version.protocol_version) + ", not " +
                 std::to_string(BINDER_CURRENT_PROTOCOL_VERSION);
        close(fd);
        return NULL;
    }
    uint32_t maxThreads = kDefaultMaxThreads;
    if (ioctl(fd, BINDER_SET_MAX_THREADS, &maxThreads) < 0) {
        *error = "cannot set the thread pool of the binder device " + path + ": " + strerror(errno);
        close(fd);
        return NULL;
    }
    void* const map = mmap(NULL, kMapSize, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd, 0);
    if (map == MAP_FAILED) {
        *error = "cannot map the binder device " + path + ": " + strerror(errno);
        close(fd);
        return NULL;
    }
    return new Driver(path, fd, map);
}

Driver* Driver::self(const std::string& path) {
    Driver* d = sDriver.load(std::memory_order_acquire);
    if (d != NULL || sTried.load(std::memory_order_acquire)) return d;
    std::lock_guard<std::mutex> guard(openLock());
    d = sDriver.load(std::memory_order_relaxed);
    if (d != NULL || sTried.load(std::memory_order_relaxed)) return d;
    static bool sForkHandler = false;
    if (!sForkHandler) {
        pthread_atfork(NULL, NULL, &Driver::forkChild);
        sForkHandler = true;
    }
    d = open(path, sError);
    sDriver.store(d, std::memory_order_release);
    sTried.store(true, std::memory_order_release);
    return d;
}

const std::string& Driver::openError() {
    return *sError;
}

// The parent's driver stays the parent's: the child lets its copy go and opens its own at its
// first use, so that the driver reports it, not its parent, as the sender. The parent's object
// is left as it is (a lock in it may have been held by another thread at the fork).
void Driver::forkChild() {
    Driver* const d = sDriver.load(std::memory_order_relaxed);
    if (d != NULL) {
        munmap(d->mMap, kMapSize);
        close(d->mFd);
    }
    new (&openLock()) std::mutex;
    sDriver.store(NULL, std::memory_order_relaxed);
    sTried.store(false, std::memory_order_relaxed);
}

DriverThread& Driver::thread() {
    DriverThread& t = threadBuffers();
    if (t.driver != this) {
        t.driver = this;
        t.out.clear();
        t.in.clear();
    }
    return t;
}

// One BINDER_WRITE_READ: what is left to write and, when |receive| says so and nothing read is
// left to handle, a read. The driver may take only part of the commands: the rest stays.
status_t Driver::talk(DriverThread& t, bool receive) {
    if (receive && t.in.pending()) return NO_ERROR;
    if (!receive && t.out.empty()) return NO_ERROR;
    binder_write_read bwr;
    memset(&bwr, 0, sizeof(bwr));
    bwr.write_size = t.out.size();
    bwr.write_buffer = reinterpret_cast<uintptr_t>(t.out.data());
    if (receive) {
        bwr.read_size = ReturnReader::kCapacity;
        bwr.read_buffer = reinterpret_cast<uintptr_t>(t.in.buffer());
    }
    int rc;
    do {
        rc = ioctl(mFd, BINDER_WRITE_READ, &bwr);
    } while (rc < 0 && errno == EINTR && bwr.write_consumed == 0 && bwr.read_consumed == 0);
    const int err = rc < 0 ? errno : 0;
    t.out.consume(bwr.write_consumed);
    if (receive) t.in.filled(bwr.read_consumed);
    if (rc < 0 && err != EINTR) return -err;
    return NO_ERROR;
}

// Hands every command left to the driver, without reading. A BC_FREE_BUFFER that the driver did
// not take behind a reply it failed to deliver goes now: left behind, it would leak the buffer.
void Driver::flush(DriverThread& t) {
    for (int tries = 0; !t.out.empty() && tries < 8; ++tries) {
        const size_t before = t.out.size();
        if (talk(t, false) != NO_ERROR) break;
        // Nothing taken: the driver holds an answer for this thread that only a read gives.
        if (t.out.size() == before) break;
    }
}

status_t Driver::fromDriver(Parcel* parcel, const binder_transaction_data& tr) {
    const uint8_t* const data = reinterpret_cast<const uint8_t*>(tr.data.ptr.buffer);
    const binder_size_t* const offsets =
            reinterpret_cast<const binder_size_t*>(tr.data.ptr.offsets);
    return ParcelObjects::fromDriver(parcel, data, tr.data_size, offsets,
                                     tr.offsets_size / sizeof(binder_size_t),
                                     [this](uint32_t handle) { return proxyFor(handle); });
}

status_t Driver::transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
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

    DriverThread& t = thread();
    t.out.putTransaction(BC_TRANSACTION, tr);
    status_t err;
    if (oneway) {
        err = waitForResponse(t, NULL, false);
    } else if (reply != NULL) {
        err = waitForResponse(t, reply, true);
    } else {
        Parcel discarded;
        err = waitForResponse(t, &discarded, true);
    }
    // The answers to what came meanwhile (references taken, buffers freed) go now.
    flush(t);
    return err;
}

status_t Driver::waitForResponse(DriverThread& t, Parcel* reply, bool expectReply) {
    for (;;) {
        const status_t err = talk(t, true);
        if (err != NO_ERROR) {
            if (reply != NULL) reply->setDataSize(0);
            return err == -EBADF || err == -ENODEV ? DEAD_OBJECT : err;
        }
        uint32_t cmd;
        ReturnArg arg;
        while (t.in.next(&cmd, &arg, sizeof(arg))) {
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
                    return takeReply(t, arg.transaction, reply);
                default:
                    execute(t, cmd, arg);
                    break;
            }
        }
    }
}

// The reply's bytes are copied into the caller's parcel and its buffer freed at once.
status_t Driver::takeReply(DriverThread& t, const binder_transaction_data& tr, Parcel* reply) {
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
    t.out.put(BC_FREE_BUFFER, static_cast<binder_uintptr_t>(tr.data.ptr.buffer));
    return err;
}

void Driver::execute(DriverThread& t, uint32_t cmd, const ReturnArg& arg) {
    if (cmd == BR_INCREFS || cmd == BR_ACQUIRE || cmd == BR_RELEASE || cmd == BR_DECREFS) {
        takeOverFromDriver(
                reinterpret_cast<const void*>(static_cast<uintptr_t>(arg.ptrCookie.cookie)));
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
            serve(t, arg.transaction);
            break;
        case BR_REPLY:
            // A reply nobody waits for any more: its buffer goes back.
            t.out.put(BC_FREE_BUFFER,
                      static_cast<binder_uintptr_t>(arg.transaction.data.ptr.buffer));
            break;
        case BR_INCREFS:
            // The context manager's node (0) is no object of this process.
            if (arg.ptrCookie.ptr != 0) {
                reinterpret_cast<RefBase::weakref_type*>(static_cast<uintptr_t>(arg.ptrCookie.ptr))
                        ->incWeak(this);
            }
            t.out.putPtrCookie(BC_INCREFS_DONE, arg.ptrCookie.ptr, arg.ptrCookie.cookie);
            break;
        case BR_ACQUIRE:
            if (arg.ptrCookie.cookie != 0) {
                reinterpret_cast<BBinder*>(static_cast<uintptr_t>(arg.ptrCookie.cookie))
                        ->incStrong(this);
            }
            t.out.putPtrCookie(BC_ACQUIRE_DONE, arg.ptrCookie.ptr, arg.ptrCookie.cookie);
            break;
        case BR_RELEASE:
            if (arg.ptrCookie.cookie != 0)
                releaseObject(static_cast<uintptr_t>(arg.ptrCookie.cookie));
            break;
        case BR_DECREFS:
            if (arg.ptrCookie.ptr != 0) {
                reinterpret_cast<RefBase::weakref_type*>(static_cast<uintptr_t>(arg.ptrCookie.ptr))
                        ->decWeak(this);
            }
            break;
        case BR_SPAWN_LOOPER: {
            std::lock_guard<std::mutex> guard(mLock);
            spawnLocked(false);
            break;
        }
        case BR_DEAD_BINDER:
            deathArrived(arg.cookie);
            t.out.put(BC_DEAD_BINDER_DONE, arg.cookie);
            break;
        default:
            HB_LOGW("unexpected %s (0x%x) from the binder driver", returnName(cmd), cmd);
            break;
    }
}

void Driver::serve(DriverThread& t, const binder_transaction_data& tr) {
    const binder_uintptr_t request = tr.data.ptr.buffer;
    const bool oneway = (tr.flags & TF_ONE_WAY) != 0;
    Parcel data;
    status_t err = fromDriver(&data, tr);
    Parcel reply;
    if (err == NO_ERROR) {
        sp<IBinder> target;
        if (tr.target.ptr == 0) {
            std::lock_guard<std::mutex> guard(mLock);
            target = mContextObject;
        } else {
            takeOverFromDriver(reinterpret_cast<const void*>(static_cast<uintptr_t>(tr.cookie)));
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
        t.out.put(BC_FREE_BUFFER, request);
        return;
    }
    sendReply(t, reply, err, request);
}

// The reply and then the request's buffer, in one write. When the reply cannot be delivered (it
// does not fit the caller's buffer, or the caller is gone) the driver stops at it, and the free
// goes with the next write.
void Driver::sendReply(DriverThread& t, const Parcel& reply, status_t err,
                       binder_uintptr_t request) {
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
    t.out.putTransaction(BC_REPLY, tr);
    t.out.put(BC_FREE_BUFFER, request);
    const status_t sent = waitForResponse(t, NULL, false);
    (void)sent;  // a caller gone or out of room: nothing for this side to do
    flush(t);
}

void Driver::releaseObject(uintptr_t cookie) {
    reinterpret_cast<BBinder*>(cookie)->decStrong(this);
}

void Driver::deathArrived(uint64_t cookie) {
    sp<BpBinder> who;
    DriverRef* ref = NULL;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mDeaths.find(cookie);
        if (it == mDeaths.end()) return;  // unlinked meanwhile
        who = it->second.who.promote();
        ref = it->second.ref;
        mDeaths.erase(it);
    }
    if (who != NULL) ref->sendObituary(who);
}

sp<IBinder> Driver::proxyFor(uint32_t handle) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mProxies.find(handle);
    if (it != mProxies.end()) {
        sp<BpBinder> held = it->second.promote();
        if (held != NULL) return held;
    }
    // Before the buffer that brought the handle is freed, which holds it until then.
    BpBinder* const proxy = new BpBinder(new DriverRef(this, handle));
    sp<IBinder> strong = proxy;
    mProxies[handle] = proxy;
    return strong;
}

void Driver::forgetProxy(uint32_t handle, const BpBinder* proxy) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mProxies.find(handle);
    if (it != mProxies.end() && it->second.unsafe_get() == proxy) mProxies.erase(it);
}

void Driver::writeRefs(uint32_t first, uint32_t second, uint32_t handle) {
    DriverThread& t = thread();
    t.out.put(first, handle);
    if (second != 0) t.out.put(second, handle);
    flush(t);
}

void Driver::writeDeath(uint32_t cmd, uint32_t handle, uint64_t cookie) {
    DriverThread& t = thread();
    t.out.putHandleCookie(cmd, handle, cookie);
    flush(t);
}

uint64_t Driver::addDeath(const wp<BpBinder>& who, DriverRef* ref) {
    std::lock_guard<std::mutex> guard(mLock);
    const uint64_t cookie = mNextDeath++;
    mDeaths[cookie] = Death{who, ref};
    return cookie;
}

void Driver::removeDeath(uint64_t cookie) {
    std::lock_guard<std::mutex> guard(mLock);
    mDeaths.erase(cookie);
}

// Named before it runs, so that whoever started it sees the name at once.
void Driver::spawnLocked(bool isMain) {
    std::thread thread([this, isMain] { joinThreadPool(isMain); });
    char name[16];
    snprintf(name, sizeof(name), "Binder_%zX", ++mThreadSeq);
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
}

void Driver::startThreadPool() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mPoolStarted) return;
    mPoolStarted = true;
    spawnLocked(true);
}

void Driver::ensurePool() {
    startThreadPool();
}

status_t Driver::setMaxThreads(size_t maxThreads) {
    uint32_t n = maxThreads > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(maxThreads);
    if (ioctl(mFd, BINDER_SET_MAX_THREADS, &n) < 0) return -errno;
    return NO_ERROR;
}

void Driver::joinThreadPool(bool isMain) {
    DriverThread& t = thread();
    t.out.put(isMain ? BC_ENTER_LOOPER : BC_REGISTER_LOOPER);
    for (;;) {
        const status_t err = talk(t, true);
        if (err != NO_ERROR) {
            HB_LOGE("binder thread stops: %s", strerror(-err));
            break;
        }
        uint32_t cmd;
        ReturnArg arg;
        while (t.in.next(&cmd, &arg, sizeof(arg))) execute(t, cmd, arg);
    }
    t.out.put(BC_EXIT_LOOPER);
    flush(t);
}

status_t Driver::becomeContextManager(const sp<IBinder>& object) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mContextObject = object;
    }
    int32_t unused = 0;
    if (ioctl(mFd, BINDER_SET_CONTEXT_MGR, &unused) < 0) {
        const int err = errno;
        std::lock_guard<std::mutex> guard(mLock);
        mContextObject.clear();
        return -err;
    }
    return NO_ERROR;
}

}  // namespace host
}  // namespace android
