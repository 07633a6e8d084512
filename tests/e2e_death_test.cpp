// Death notifications across processes: a service that is killed, or that exits, tells each
// recipient linked to it once, on the client's watcher thread or on a thread of its pool.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "e2e_fixture.h"

namespace android {
namespace e2e {

namespace {

const char kName[] = "mortal";

// The mortal service's codes.
const uint32_t kExit = IBinder::FIRST_CALL_TRANSACTION;        // one-way: exit with status 0
const uint32_t kHangUp = IBinder::FIRST_CALL_TRANSACTION + 1;  // one-way: hang up every client
const uint32_t kPings = IBinder::FIRST_CALL_TRANSACTION + 2;   // reply: pings answered

class MortalService : public BBinder {
public:
    status_t pingBinder() override {
        ++mPings;
        return NO_ERROR;
    }

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        switch (code) {
            case kExit: {
                std::lock_guard<std::mutex> guard(mLock);
                mExit = true;
                mChanged.notify_all();
                return NO_ERROR;
            }
            case kHangUp:
                hangUpClients();
                return NO_ERROR;
            case kPings:
                reply->writeInt32(mPings.load());
                return NO_ERROR;
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }

    void waitForExit() {
        std::unique_lock<std::mutex> guard(mLock);
        mChanged.wait(guard, [this] { return mExit; });
    }

private:
    // What a service that drops idle connections does to its clients: every socket connected
    // when it starts is shut down (the transport then closes it), the listening one stays. They
    // are all pinned before the first goes: a client that dials again once hung up must not
    // have its new connection hung up too, as it would be if accepted on a number not scanned
    // yet or on the number of one that closed meanwhile.
    static void hangUpClients() {
        std::vector<int> pinned;
        for (int fd = 3; fd < 1024; ++fd) {
            int listening = 0;
            socklen_t len = sizeof(listening);
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0) continue;
            if (listening == 0) pinned.push_back(fd);
        }
        for (int& fd : pinned) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        for (const int fd : pinned) {
            if (fd < 0) continue;
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    }

    std::atomic<int> mPings{0};
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mExit = false;
};

// The mortal service in its own process.
class Mortal {
public:
    Mortal() {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        self[n > 0 ? n : 0] = '\0';
        fflush(stdout);
        fflush(stderr);
        mPid = fork();
        if (mPid == 0) {
            execl(self, self, "--serve-mortal", kName, static_cast<char*>(NULL));
            _exit(127);
        }
    }
    ~Mortal() { kill(); }

    bool waitReady() {
        return eventually([] { return serviceAnswers(kName); });
    }
    void kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        waitpid(mPid, NULL, 0);
        mPid = -1;
    }
    // Asks it to exit; its exit status, -1 when it did not exit normally. One that cannot be
    // asked is killed: a service left running would hold the test's output open.
    int exitOnRequest(const sp<IBinder>& binder) {
        if (binder == NULL) {
            kill();
            return -1;
        }
        Parcel data;
        binder->transact(kExit, data, NULL, IBinder::FLAG_ONEWAY);
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(mPid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped != mPid) {
            kill();
            return -1;
        }
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t mPid;
};

class Recipient : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>& who) override {
        char name[16] = {0};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        {
            std::lock_guard<std::mutex> guard(mLock);
            mThread = name;
            mWho = who.unsafe_get();
        }
        ++mCalls;  // last: whoever sees it may let the recipient go
    }
    int calls() const { return mCalls.load(); }
    std::string thread() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mThread;
    }
    IBinder* who() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mWho;
    }

private:
    std::atomic<int> mCalls{0};
    mutable std::mutex mLock;
    std::string mThread;
    IBinder* mWho = NULL;
};

using Checks = test::ChildChecks;

status_t call(const sp<IBinder>& binder, uint32_t code, Parcel* reply) {
    Parcel data;
    return binder->transact(code, data, reply);
}

enum class Pool { NONE, STARTED_BEFORE_LINKING, STARTED_AFTER_LINKING };
enum class End { KILLED, EXITS };

TEST(DeathTest, EachRecipientHearsOnceOfAServiceThatIsKilledOrExits) {
    struct Case {
        const char* what;
        End end;
        Pool pool;
    };
    const Case cases[] = {
            {"killed, no pool", End::KILLED, Pool::NONE},
            {"killed, pool started first", End::KILLED, Pool::STARTED_BEFORE_LINKING},
            {"killed, pool started after linking", End::KILLED, Pool::STARTED_AFTER_LINKING},
            {"exits, no pool", End::EXITS, Pool::NONE},
            {"exits, pool started first", End::EXITS, Pool::STARTED_BEFORE_LINKING},
            {"exits, pool started after linking", End::EXITS, Pool::STARTED_AFTER_LINKING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        Mortal service;
        ASSERT_TRUE(service.waitReady());
        int linked[2];
        ASSERT_EQ(0, pipe(linked));

        const pid_t client = startChild([&] {
            close(linked[0]);
            Checks k;
            sp<IBinder> binder = serviceBinder(kName);
            if (binder == NULL) return 100;
            if (c.pool == Pool::STARTED_BEFORE_LINKING) ProcessState::self()->startThreadPool();
            sp<Recipient> first = new Recipient, second = new Recipient;
            sp<Recipient> unlinked = new Recipient, byCookie = new Recipient, never = new Recipient;
            int cookies[3];
            k.expect(binder->linkToDeath(first, &cookies[0]) == NO_ERROR, "link first");
            k.expect(binder->linkToDeath(second, &cookies[1]) == NO_ERROR, "link second");
            k.expect(binder->linkToDeath(unlinked) == NO_ERROR, "link the one to unlink");
            k.expect(binder->linkToDeath(byCookie, &cookies[2], 0) == NO_ERROR, "link by cookie");
            wp<IBinder::DeathRecipient> out;
            k.expect(binder->unlinkToDeath(unlinked, NULL, 0, &out) == NO_ERROR && out == unlinked,
                     "unlink by recipient");
            k.expect(binder->unlinkToDeath(NULL, &cookies[2], 0, &out) == NO_ERROR &&
                             out == byCookie,
                     "unlink by cookie");
            k.expect(binder->unlinkToDeath(never) == NAME_NOT_FOUND, "unlink one never linked");
            k.expect(binder->unlinkToDeath(first, &cookies[0], 1) == NAME_NOT_FOUND,
                     "unlink with other flags");
            if (c.pool == Pool::STARTED_AFTER_LINKING) ProcessState::self()->startThreadPool();
            if (write(linked[1], "l", 1) != 1) return 101;

            k.expect(eventually([&] { return first->calls() > 0 && second->calls() > 0; }),
                     "both told");
            k.expect(!binder->isBinderAlive(), "dead");
            Parcel reply;
            k.expect(call(binder, kPings, &reply) == DEAD_OBJECT, "a call gives DEAD_OBJECT");
            k.expect(binder->linkToDeath(never) == DEAD_OBJECT, "link after death");
            k.expect(binder->unlinkToDeath(first, &cookies[0]) == DEAD_OBJECT,
                     "unlink after death");
            k.expect(first->calls() == 1 && second->calls() == 1, "told once each");
            k.expect(unlinked->calls() == 0 && byCookie->calls() == 0 && never->calls() == 0,
                     "the unlinked are not told");
            k.expect(first->who() == binder.get() && second->who() == binder.get(), "who died");
            for (const sp<Recipient>& r : {first, second}) {
                const std::string thread = r->thread();
                // On the driver death notices reach only the pool's threads: the first link
                // starts the pool of a process that has none.
                if (c.pool == Pool::NONE && !onDriver()) {
                    k.expect(thread == "BinderDeath", ("the watcher thread: " + thread).c_str());
                } else {
                    k.expect(thread.compare(0, 7, "Binder_") == 0,
                             ("a pool thread: " + thread).c_str());
                }
            }
            return k.failures;
        });
        close(linked[1]);
        char l;
        ASSERT_EQ(1, read(linked[0], &l, 1)) << "the client did not link";
        close(linked[0]);
        if (c.end == End::KILLED) {
            service.kill();
        } else {
            sp<IBinder> binder;
            EXPECT_TRUE(eventually([&] { return (binder = serviceBinder(kName)) != NULL; }));
            EXPECT_EQ(0, service.exitOnRequest(binder));
        }
        EXPECT_EQ(0, waitChild(client));
    }
}

// A service may hang up connections that stay idle, the watch's too: that is no death. The watch
// asks the service on a fresh connection, watches that one, and tells of the death that follows.
TEST(DeathTest, AServiceThatHangsUpTheWatchIsNoDeadService) {
    SKIP_ON_DRIVER("the watch connection");
    test::BinderDir dir("vsim-e2e");
    Mortal service;
    ASSERT_TRUE(service.waitReady());
    sp<IBinder> binder = serviceBinder(kName);
    sp<Recipient> recipient = new Recipient;
    ASSERT_EQ(NO_ERROR, binder->linkToDeath(recipient));
    Parcel reply;
    ASSERT_EQ(NO_ERROR, call(binder, kPings, &reply));
    const int pings = reply.readInt32();

    Parcel data;
    ASSERT_EQ(NO_ERROR, binder->transact(kHangUp, data, NULL, IBinder::FLAG_ONEWAY));
    // The watch's ping shows that it asked. (Asked through a fresh reference: |binder|'s own
    // connections were hung up too, and it would ping on finding that. A connection the service
    // hangs up before it greets gives no reference.)
    EXPECT_TRUE(eventually([&] {
        Parcel r;
        const sp<IBinder> fresh = serviceBinder(kName);
        return fresh != NULL && call(fresh, kPings, &r) == NO_ERROR && r.readInt32() > pings;
    }));
    EXPECT_TRUE(binder->isBinderAlive());
    EXPECT_EQ(0, recipient->calls());

    service.kill();
    EXPECT_TRUE(eventually([&] { return recipient->calls() > 0; }));
    EXPECT_FALSE(binder->isBinderAlive());
    EXPECT_EQ(1, recipient->calls());
}

// A service started again under its name is another instance, as a restarted service is on a
// device: a reference to the old one is dead from then on, tells each recipient once, and never
// reaches the new one (a pooled connection that the old one's end closed is not retried on it
// either); the service manager gives a reference to the new one. The client is stopped across
// the restart, so that its watch looks only once the new instance serves.
TEST(DeathTest, AServiceStartedAgainUnderItsNameIsAnotherInstance) {
    struct Case {
        const char* what;
        bool linked;
    };
    const Case cases[] = {{"linked to death", true}, {"not linked, between two calls", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        std::unique_ptr<Mortal> first(new Mortal);
        ASSERT_TRUE(first->waitReady());
        int ready[2], go[2];
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(0, pipe(go));
        const pid_t client = startChild([&] {
            close(ready[0]);
            close(go[1]);
            Checks k;
            sp<IBinder> binder = serviceBinder(kName);
            if (binder == NULL) return 100;
            sp<Recipient> one = new Recipient, two = new Recipient;
            if (c.linked) {
                k.expect(binder->linkToDeath(one) == NO_ERROR, "link one");
                k.expect(binder->linkToDeath(two) == NO_ERROR, "link two");
            }
            Parcel reply;
            k.expect(call(binder, kPings, &reply) == NO_ERROR, "the first call");
            char g;
            if (write(ready[1], "r", 1) != 1 || read(go[0], &g, 1) != 1) return 101;
            if (c.linked) {
                k.expect(eventually([&] { return one->calls() > 0 && two->calls() > 0; }),
                         "both told");
            }
            k.expect(call(binder, kPings, &reply) == DEAD_OBJECT, "the old reference's call");
            k.expect(!binder->isBinderAlive(), "the old reference is dead");
            k.expect(one->calls() == (c.linked ? 1 : 0) && two->calls() == (c.linked ? 1 : 0),
                     "told once each");
            sp<IBinder> fresh = serviceBinder(kName);
            k.expect(fresh != NULL && call(fresh, kPings, &reply) == NO_ERROR,
                     "a new reference reaches the new instance");
            k.expect(fresh != NULL && fresh->isBinderAlive(), "the new reference lives");
            k.expect(call(binder, kPings, &reply) == DEAD_OBJECT, "the old one stays dead");
            return k.failures;
        });
        close(ready[1]);
        close(go[0]);
        char r;
        ASSERT_EQ(1, read(ready[0], &r, 1)) << "the client did not start";
        close(ready[0]);
        kill(client, SIGSTOP);
        first->kill();
        Mortal second;
        ASSERT_TRUE(second.waitReady());
        kill(client, SIGCONT);
        ASSERT_EQ(1, write(go[1], "g", 1));
        close(go[1]);
        EXPECT_EQ(0, waitChild(client));
    }
}

TEST(DeathTest, LinkingToAServiceThatIsGoneGivesDeadObject) {
    struct Case {
        const char* what;
        bool callFirst;  // a call learns of the death before the link does
    };
    const Case cases[] = {{"the link finds it gone", false}, {"a call found it gone", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        Mortal service;
        ASSERT_TRUE(service.waitReady());
        sp<IBinder> binder = serviceBinder(kName);
        service.kill();
        Parcel reply;
        if (c.callFirst) {
            EXPECT_EQ(DEAD_OBJECT, call(binder, kPings, &reply));
        }
        sp<Recipient> recipient = new Recipient;
        EXPECT_EQ(DEAD_OBJECT, binder->linkToDeath(recipient));
        EXPECT_FALSE(binder->isBinderAlive());
        EXPECT_EQ(0, recipient->calls());
    }
}

}  // namespace

int serveMortal(const char* name) {
    sp<MortalService> service = new MortalService;
    if (defaultServiceManager()->addService(String16(name), service) != NO_ERROR) return 1;
    ProcessState::self()->startThreadPool();
    service->waitForExit();
    // Ends with status 0 and its sockets closed by the kernel, as any exit does; without the
    // exit handlers, for the leak checker cannot see the connections that the epoll set holds.
    fflush(stdout);
    _exit(0);
}

}  // namespace e2e
}  // namespace android
