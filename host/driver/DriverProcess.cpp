/*
 * Opens the binder device at first use and keeps what the process's threads share over it: the
 * mapped receive buffer, a proxy per handle, the death notices by cookie and the context object.
 * self() makes one attempt under a lock and publishes the result through atomics, while open()
 * closes the descriptor again when a later step fails. Commands go through the calling thread's
 * DriverThread, and mLock guards the tables. A fork handler makes a child begin again with its own
 * device.
 */
#include "DriverProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <new>

#include "DriverRef.h"
#include "DriverThread.h"
#include "base/BinderThreads.h"
#include "base/CallingContext.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

std::mutex& openLock() {
    static std::mutex* sLock = new std::mutex;
    return *sLock;
}

// Set once the device is open; a child after fork() opens its own.
std::atomic<DriverProcess*> sProcess{NULL};
// Set after the attempt whichever way it went, so a failed open is not repeated at every call.
std::atomic<bool> sTried{false};
std::string* sError = new std::string;
// Whether the device's failure was told: by the log, or to a program that asked.
std::atomic<bool> sTold{false};

}  // namespace

DriverProcess::DriverProcess(Syscalls& sys, const std::string& path, int fd, void* map)
    : mSys(sys), mPath(path), mFd(fd), mMap(map), mPid(ownPid()) {}

DriverProcess* DriverProcess::open(Syscalls& sys, const std::string& path, std::string* error) {
    const int fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the binder device " + path + ": " + strerror(errno);
        return NULL;
    }
    binder_version version;
    if (sys.ioctl(fd, BINDER_VERSION, &version) < 0) {
        *error = path + " is not a binder device: " + strerror(errno);
        // After the message is built, as close() may change errno.
        sys.close(fd);
        return NULL;
    }
    if (version.protocol_version != BINDER_CURRENT_PROTOCOL_VERSION) {
        *error = "the binder device " + path + " speaks protocol " +
                 std::to_string(version.protocol_version) + ", not " +
                 std::to_string(BINDER_CURRENT_PROTOCOL_VERSION);
        sys.close(fd);
        return NULL;
    }
    uint32_t maxThreads = kDefaultMaxThreads;
    if (sys.ioctl(fd, BINDER_SET_MAX_THREADS, &maxThreads) < 0) {
        *error = "cannot set the thread pool of the binder device " + path + ": " + strerror(errno);
        sys.close(fd);
        return NULL;
    }
    // Read-only: the driver fills the buffer from its side and refuses a writable mapping.
    void* const map = sys.mmap(kMapSize, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd);
    if (map == MAP_FAILED) {
        *error = "cannot map the binder device " + path + ": " + strerror(errno);
        sys.close(fd);
        return NULL;
    }
    return new DriverProcess(sys, path, fd, map);
}

DriverProcess* DriverProcess::self(std::string* why) {
    DriverProcess* d = sProcess.load(std::memory_order_acquire);
    if (d == NULL && !sTried.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(openLock());
        d = sProcess.load(std::memory_order_relaxed);
        if (d == NULL && !sTried.load(std::memory_order_relaxed)) {
            static bool sForkHandler = false;
            if (!sForkHandler) {
                pthread_atfork(NULL, NULL, &DriverProcess::forkChild);
                sForkHandler = true;
            }
            d = open(Syscalls::kernel(), binderDevicePath(), sError);
            sProcess.store(d, std::memory_order_release);
            sTried.store(true, std::memory_order_release);
        }
    }
    if (d != NULL) return d;
    // The program says it, once: the log does not.
    if (why != NULL) {
        sTold.store(true);
        *why = *sError;
    } else if (!sTold.exchange(true)) {
        HB_LOGE("%s", sError->c_str());
    }
    return NULL;
}

DriverProcess* DriverProcess::opened() {
    return sProcess.load(std::memory_order_acquire);
}

// The parent's device stays the parent's: the child lets its copy go and opens its own at its
// first use, so that the driver reports it, not its parent, as the sender. The parent's object
// is left as it is (a lock in it may have been held by another thread at the fork).
void DriverProcess::forkChild() {
    DriverProcess* const d = sProcess.load(std::memory_order_relaxed);
    if (d != NULL) {
        d->mSys.munmap(d->mMap, kMapSize);
        d->mSys.close(d->mFd);
    }
    // The lock may have been copied while held by a thread that the child does not have: its first
    // self() would then wait forever.
    new (&openLock()) std::mutex;
    sProcess.store(NULL, std::memory_order_relaxed);
    sTried.store(false, std::memory_order_relaxed);
}

bool DriverProcess::ownedHere() const {
    return mPid == ownPid();
}

DriverThread& DriverProcess::thread() {
    return DriverThread::current(this);
}

sp<IBinder> DriverProcess::proxyFor(uint32_t handle) {
    // Held while DriverRef's constructor writes its reference commands: that flush never reads, so
    // no incoming command runs here and asks for mLock again.
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mProxies.find(handle);
    if (it != mProxies.end()) {
        // Fails once the last strong reference is gone, even if the old proxy has not reached
        // forgetProxy() yet: a new one then takes over the entry.
        sp<BpBinder> held = it->second.promote();
        if (held != NULL) return held;
    }
    // Before the buffer that brought the handle is freed, which holds it until then.
    BpBinder* const proxy = new BpBinder(new DriverRef(this, handle));
    sp<IBinder> strong = proxy;
    mProxies[handle] = proxy;
    return strong;
}

void DriverProcess::forgetProxy(uint32_t handle, const BpBinder* proxy) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mProxies.find(handle);
    // Proxy A of handle 5 may be going while proxyFor(5) has stored B: A's late call finds B and
    // leaves it.
    if (it != mProxies.end() && it->second.unsafe_get() == proxy) mProxies.erase(it);
}

uint64_t DriverProcess::addDeath(const wp<BpBinder>& who, DriverRef* ref) {
    std::lock_guard<std::mutex> guard(mLock);
    // Starts at 1, as DriverRef takes a watch of 0 for no notice, and counts on, so a late notice
    // does not find another's entry.
    const uint64_t cookie = mNextDeath++;
    mDeaths[cookie] = Death{who, ref};
    return cookie;
}

void DriverProcess::removeDeath(uint64_t cookie) {
    std::lock_guard<std::mutex> guard(mLock);
    mDeaths.erase(cookie);
}

void DriverProcess::deathArrived(uint64_t cookie) {
    // Outside the locked block: if this becomes the last strong reference, its release leads to
    // ~DriverRef(), which takes mLock in forgetProxy().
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
    // With |who| gone |ref| may be too, so it is left alone. No lock is held, as recipients may
    // call back in here.
    if (who != NULL) ref->sendObituary(who);
}

void DriverProcess::spawn(bool isMain) {
    spawnBinderThread([this, isMain] { joinThreadPool(isMain); });
}

void DriverProcess::startThreadPool() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mPoolStarted) return;
        mPoolStarted = true;
    }
    spawn(true);
}

void DriverProcess::ensurePool() {
    startThreadPool();
}

void DriverProcess::spawnLooper() {
    spawn(false);
}

status_t DriverProcess::setMaxThreads(size_t maxThreads) {
    // Clamped, since with a 64-bit size_t a cast alone would turn 4294967296 into 0.
    uint32_t n = maxThreads > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(maxThreads);
    if (mSys.ioctl(mFd, BINDER_SET_MAX_THREADS, &n) < 0) return -errno;
    return NO_ERROR;
}

void DriverProcess::joinThreadPool(bool isMain) {
    thread().joinThreadPool(isMain);
}

status_t DriverProcess::becomeContextManager(const sp<IBinder>& object) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Before the ioctl: once it succeeds, another thread may receive a transaction for handle
        // 0 and needs the object to answer it.
        mContextObject = object;
    }
    int32_t unused = 0;
    if (mSys.ioctl(mFd, BINDER_SET_CONTEXT_MGR, &unused) < 0) {
        // Saved first, as the lock and the release of the object may change errno.
        const int err = errno;
        std::lock_guard<std::mutex> guard(mLock);
        mContextObject.clear();
        return -err;
    }
    return NO_ERROR;
}

bool DriverProcess::inMapping(const void* p, size_t size) const {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mMap);
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // Subtracts instead of adding, so that a huge |size| cannot wrap around: 4 bytes before the
    // end, a size of 4 passes and 8 does not.
    return at >= begin && at - begin <= kMapSize && size <= kMapSize - (at - begin);
}

sp<IBinder> DriverProcess::contextObject() {
    std::lock_guard<std::mutex> guard(mLock);
    return mContextObject;
}

}  // namespace host
}  // namespace android
