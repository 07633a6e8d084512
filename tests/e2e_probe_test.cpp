// End to end with a probe service that watches how transactions reach it: whether the pool runs
// them at once, whether the library's lock serialises them, and what a client's death leaves.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "e2e_fixture.h"
#include "support/ProcessStats.h"

namespace android {
namespace e2e {

namespace {

// Codes the probe answers outside the library's dispatch, so outside sTransactionLock.
const uint32_t kStatus = 0x100;    // reply: in the lock now, most ever at once, completed
const uint32_t kTogether = 0x101;  // waits until |n| callers are inside together; reply: most seen

// The counters are atomics because pool threads run these methods at once. Calls that go through
// the library's dispatch are counted by a Scope; the two codes above are answered before it, so
// kStatus can still be read while a call such as enroll(1500) sleeps under the lock.
class ProbeService : public BnVSIMService {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code == kStatus) {
            reply->writeInt32(mInside.load());
            reply->writeInt32(mMostInside.load());
            reply->writeInt32(mCompleted.load());
            return NO_ERROR;
        }
        if (code == kTogether) {
            const int n = data.readInt32();
            const int now = ++mTogether;
            int most = mMostTogether.load();
            // Raises the peak without a lock: a failed exchange reloads most, so the loop ends
            // once the stored peak is at least now. If 3 is stored while a thread with now 2 is
            // here, that thread reads 3 and stops.
            while (now > most && !mMostTogether.compare_exchange_weak(most, now)) {
            }
            // Polls every 10 ms and gives up after about kBoundMs, so a pool too small for n
            // callers gives a low reply instead of a hang. It waits on the peak, which never
            // falls: mTogether drops as soon as the first caller leaves, and slower ones could
            // miss it.
            for (int i = 0; i < kBoundMs / 10 && mMostTogether.load() < n; ++i) usleep(10 * 1000);
            --mTogether;
            reply->writeInt32(mMostTogether.load());
            return NO_ERROR;
        }
        return BnVSIMService::onTransact(code, data, reply, flags);
    }

    char* auth(const char*, const char*) override { return NULL; }
    char* auth(const char*, const char*, unsigned int, unsigned char*) override {
        Scope s(this);
        return strdup("auth");
    }
    char* enroll() override { return enroll(ENROLL_DEFAULT); }
    // Holds the lock for |ms| milliseconds (at most 10 s).
    char* enroll(int ms) override {
        Scope s(this);
        // The test keeps a negative ms out of the unsigned useconds_t, where it would become a
        // huge sleep; the cap makes the longest one 10000 * 1000 microseconds.
        if (ms > 0) usleep(static_cast<useconds_t>(ms < 10000 ? ms : 10000) * 1000);
        return strdup("enrolled");
    }
    int get_value() override {
        Scope s(this);
        return 7;
    }
    int sim_add_v1(const unsigned char*) override { return 0; }
    int sim_add_v2(const unsigned char*) override { return 0; }
    int sim_add_v3(const unsigned char*) override { return 0; }
    int sim_op(const char*) override {
        Scope s(this);
        usleep(2000);  // long enough for an unlocked rival to arrive
        return 0;
    }
    unsigned char* sim_get(const char*) override { return NULL; }
    char* get_text() override {
        Scope s(this);
        return strdup("probe");
    }

private:
    // Counts one call as inside from construction until the method returns. The peak stays after
    // the calls end, so a single overlap of two calls leaves 2 there for a later kStatus to show.
    struct Scope {
        explicit Scope(ProbeService* p) : mP(p) {
            const int now = ++p->mInside;
            int most = p->mMostInside.load();
            while (now > most && !p->mMostInside.compare_exchange_weak(most, now)) {
            }
        }
        ~Scope() {
            --mP->mInside;
            ++mP->mCompleted;
        }
        ProbeService* mP;
    };

    std::atomic<int> mInside{0}, mMostInside{0}, mCompleted{0};
    std::atomic<int> mTogether{0}, mMostTogether{0};
};

struct Status {
    int inside, mostInside, completed;
};

// Reads the three integers in the order kStatus writes them. On a failed transaction all are -1,
// which no real count can be, so a failure never passes for 0 or 1 inside.
Status statusOf(const sp<IBinder>& binder) {
    Parcel data, reply;
    Status s = {-1, -1, -1};
    if (binder->transact(kStatus, data, &reply) != NO_ERROR) return s;
    s.inside = reply.readInt32();
    s.mostInside = reply.readInt32();
    s.completed = reply.readInt32();
    return s;
}

class ProbeTest : public ServiceFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceFixture::SetUp());
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        ASSERT_NO_FATAL_FAILURE(startService({self, "--serve-probe", "probe"}, "probe"));
        mBinder = serviceBinder("probe");
        mVsim = IVSIMService::asInterface(mBinder);
    }

    sp<IBinder> mBinder;
    sp<IVSIMService> mVsim;
};

// All four callers must be inside the service together for the replies to be 4. Were transactions
// run one after another, mTogether would never pass 1 and each reply would be 1.
TEST_F(ProbeTest, PoolRunsTransactionsAtOnceThroughOneSharedReference) {
    const int kCallers = 4;
    std::vector<std::thread> threads;
    std::vector<int> seen(kCallers, 0);
    for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&, i] {
            Parcel data, reply;
            data.writeInt32(kCallers);
            if (mBinder->transact(kTogether, data, &reply) == NO_ERROR) seen[i] = reply.readInt32();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(kCallers, seen[i]) << "caller " << i;
}

TEST_F(ProbeTest, LockSerialisesConcurrentClients) {
    const int kChildren = 4, kThreads = 3, kCalls = 10;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        children.push_back(startChild([&] {
            sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("probe"));
            std::atomic<int> bad{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&] {
                    for (int i = 0; i < kCalls; ++i) {
                        if (vsim->sim_op("001") != 0) ++bad;
                        char* s = vsim->get_text();
                        if (s == NULL) ++bad;
                        free(s);
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            return bad.load();
        }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, waitChild(pid));
    // A Scope ends before its call's reply is sent, so with the children gone every call is
    // counted: 4 children * 3 threads * 10 rounds * 2 calls = 240. A peak of 1 means that none of
    // them overlapped.
    const Status s = statusOf(mBinder);
    EXPECT_EQ(1, s.mostInside);
    EXPECT_EQ(kChildren * kThreads * kCalls * 2, s.completed);
}

TEST_F(ProbeTest, ClientKilledMidTransactionLeavesTheServiceServing) {
    ASSERT_EQ(7, mVsim->get_value());
    const int baseline = test::openDescriptorCount(mService->pid());
    ASSERT_GT(baseline, 0);

    const pid_t victim = startChild([] {
        sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("probe"));
        free(vsim->enroll(1500));  // holds the lock until it is killed
        return 0;
    });
    // kStatus is answered without the lock, so it can see the victim's call inside. Killing
    // earlier could hit the child before its transaction had reached the service.
    ASSERT_TRUE(eventually([&] { return statusOf(mBinder).inside == 1; }));
    kill(victim, SIGKILL);
    EXPECT_EQ(-1, waitChild(victim));

    // The abandoned transaction finishes, releases the lock, and its connection goes. At most
    // the baseline: the connection the fixture's readiness check closed may have been still
    // open in the service when it was counted (seen on a slow emulated run).
    char* text = mVsim->get_text();
    EXPECT_STREQ("probe", text);
    free(text);
    EXPECT_TRUE(eventually([&] { return test::openDescriptorCount(mService->pid()) <= baseline; }))
            << test::openDescriptorCount(mService->pid()) << " descriptors, " << baseline
            << " before";
    // get_text() could enter only after the abandoned enroll() had left, hence the peak of 1; its
    // own Scope ended before it replied, hence 0 inside.
    const Status s = statusOf(mBinder);
    EXPECT_EQ(0, s.inside);
    EXPECT_EQ(1, s.mostInside);
}

TEST_F(ProbeTest, ServiceKilledDuringATransactionAnswersDeadObject) {
    status_t result = NO_ERROR;
    std::thread caller([&] {
        // Written by hand, as enroll() returns a string and would not show the status. 10000 ms is
        // the longest sleep the probe allows, which leaves time to kill it in the middle of the
        // call.
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::descriptor);
        data.writeInt32(10000);
        result = mBinder->transact(IVSIMService::ENROLL, data, &reply);
    });
    ASSERT_TRUE(eventually([&] { return statusOf(mBinder).inside == 1; }));
    mService->kill();
    caller.join();
    EXPECT_THAT(result, IsStatus(DEAD_OBJECT));
    EXPECT_FALSE(mBinder->isBinderAlive());
}

}  // namespace

int serveProbe(const char* name) {
    // Granted before the name is registered, so that a caller of this uid that finds the service
    // at once already holds the permission.
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
    sp<ProbeService> probe = new ProbeService;
    if (defaultServiceManager()->addService(String16(name), probe) != NO_ERROR) return 1;
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

}  // namespace e2e
}  // namespace android
