// vsim-servicemanager's policy and names, driven in process: who may register which names, what
// a refusal answers and logs, how many names one uid may hold, and the order LIST gives them in.
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "Policy.h"
#include "ServiceManager.h"
#include "support/LogCapture.h"

namespace android {
namespace example {
namespace {

const char kDescriptor[] = "android.os.IServiceManager";
// The transaction codes count up from 1, so ADD is 3 and LIST is 4; they have to agree with what
// the manager dispatches on.
enum { GET = 1, CHECK, ADD, LIST };
const uid_t kOwn = 4242;  // the manager's own uid in these tests

// |text| as a policy file named "policy".
bool readPolicy(const std::string& text, Policy* policy, std::string* why) {
    FILE* const in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const bool ok = policy->read(in, "policy", why);
    fclose(in);
    return ok;
}

TEST(ServiceManagerPolicy, LinesGiveANameToTheUsersThatMayAddIt) {
    struct Allowed {
        uid_t uid;
        const char* name;
        bool allowed;
    };
    // The first case shows that a policy takes away the manager's own right to add, while root
    // keeps its own. In the second, two lines for vsim add up, so 1001 and 1002 are both allowed.
    // In the third, a file of comments still counts as a policy: only root may add.
    const struct {
        const char* text;
        std::vector<Allowed> checks;
    } cases[] = {
            {"vsim 1001\n",
             {{1001, "vsim", true},
              {1002, "vsim", false},
              {1001, "other", false},
              {0, "other", true},
              {kOwn, "other", false}}},
            {"vsim root 1001 # the service's user\nvsim\t1002\n\n# nothing here\n",
             {{1001, "vsim", true},
              {1002, "vsim", true},
              {0, "vsim", true},
              {1003, "vsim", false}}},
            {"# only comments\n", {{1001, "vsim", false}, {kOwn, "vsim", false}, {0, "x", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Policy policy(kOwn);
        std::string why;
        ASSERT_TRUE(readPolicy(c.text, &policy, &why)) << why;
        for (const Allowed& a : c.checks) {
            EXPECT_EQ(a.allowed, policy.allows(a.uid, String16(a.name))) << a.uid << " " << a.name;
        }
    }
    // Without one, root and the manager's own uid.
    Policy none(kOwn);
    EXPECT_TRUE(none.allows(0, String16("any")));
    EXPECT_TRUE(none.allows(kOwn, String16("any")));
    EXPECT_FALSE(none.allows(1001, String16("any")));
}

TEST(ServiceManagerPolicy, AWrongLineIsOneErrorNamingTheFileAndTheLine) {
    // Exactly the longest name allowed. One more "n" makes 128 units and is refused, while the
    // unchanged name is accepted at the end of the test.
    const std::string longest(127, 'n');
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
            {"vsim\n", "policy:1: not NAME USER-OR-UID..."},
            {"ok 1001\n\nvsim nosuchuser-vsim\n", "policy:3: no such user nosuchuser-vsim"},
            {"vsim 4294967295\n", "policy:1: uid 4294967295 is out of range"},
            {longest + "n 1001\n", "policy:1: a name of more than 127 UTF-16 units"},
    };
    for (const auto& c : cases) {
        Policy policy(kOwn);
        std::string why;
        EXPECT_FALSE(readPolicy(c.text, &policy, &why)) << c.text;
        EXPECT_EQ(c.why, why);
        EXPECT_FALSE(policy.loaded());
    }
    Policy policy(kOwn);
    std::string why;
    EXPECT_TRUE(readPolicy(longest + " 1001\n", &policy, &why)) << why;
    EXPECT_FALSE(policy.load("/nonexistent/policy", &why));
    EXPECT_EQ("/nonexistent/policy: No such file or directory", why);
}

// The manager behind an in-process reference, called as the uid given.
class ServiceManagerNames : public ::testing::Test {
protected:
    // Must come before add(), check() and list(), which go through mRemote. Empty text leaves the
    // policy unread, which is not the same as a policy of comments: without one, the manager's own
    // uid may add.
    void use(const std::string& policyText) {
        Policy policy(kOwn);
        std::string why;
        if (!policyText.empty()) {
            ASSERT_TRUE(readPolicy(policyText, &policy, &why)) << why;
        }
        mManager = new ServiceManager(policy);
        mRemote = host::remoteBinderFor(mManager);
    }

    // Returns 0 when the name is added and -1 when it is refused, whether the status comes from
    // the transaction or from the reply. The default argument is evaluated at each call, so every
    // add without a binder registers a new one.
    status_t add(uid_t uid, const std::string& name, const sp<IBinder>& binder = new BBinder) {
        // In force until the function returns, so the manager sees |uid| as the caller during
        // transact().
        host::CallingIdentity as(uid, 100);
        Parcel data, reply;
        data.writeInterfaceToken(String16(kDescriptor));
        data.writeString16(String16(name.c_str()));
        data.writeStrongBinder(binder);
        data.writeInt32(0);
        const status_t err = mRemote->transact(ADD, data, &reply);
        return err == NO_ERROR ? reply.readInt32() : err;
    }

    // Called without an assumed identity, as the test process itself. A failed transaction and a
    // null binder in the reply both come back as NULL.
    sp<IBinder> check(const std::string& name) {
        Parcel data, reply;
        data.writeInterfaceToken(String16(kDescriptor));
        data.writeString16(String16(name.c_str()));
        if (mRemote->transact(CHECK, data, &reply) != NO_ERROR) return NULL;
        return reply.readStrongBinder();
    }

    // LIST gives one name per index, so this asks for 0, 1, 2 and so on until the manager refuses.
    // With four names the request for index 4 ends the loop.
    std::vector<std::string> list() {
        std::vector<std::string> names;
        for (int32_t i = 0;; ++i) {
            Parcel data, reply;
            data.writeInterfaceToken(String16(kDescriptor));
            data.writeInt32(i);
            if (mRemote->transact(LIST, data, &reply) != NO_ERROR) return names;
            names.push_back(String8(reply.readString16()).string());
        }
    }

    std::vector<std::string> refusals() {
        std::vector<std::string> out;
        for (const test::LogLine& l : mLog.linesTagged("vsim-servicemanager")) {
            if (l.message.find("refused") != std::string::npos) out.push_back(l.message);
        }
        return out;
    }

    // Declared first, so it captures before the manager exists and until after the manager is
    // gone.
    test::LogCapture mLog;
    sp<ServiceManager> mManager;
    sp<IBinder> mRemote;
};

TEST_F(ServiceManagerNames, WithoutAPolicyOnlyRootAndTheManagersUidAdd) {
    use("");
    EXPECT_EQ(0, add(0, "root's"));
    EXPECT_EQ(0, add(kOwn, "its own"));
    EXPECT_EQ(-1, add(1001, "squatted"));
    EXPECT_TRUE(check("squatted") == NULL);
    EXPECT_EQ((std::vector<std::string>{"add \"squatted\" from uid 1001 refused: only root and "
                                        "uid 4242 may add (no policy)"}),
              refusals());
    // Looking up and listing stay open to every uid.
    EXPECT_TRUE(check("root's") != NULL);
    // Added in the opposite order: the list is sorted by name.
    EXPECT_EQ((std::vector<std::string>{"its own", "root's"}), list());
}

TEST_F(ServiceManagerNames, APolicyGivesANameToItsUsersAndRootTheRest) {
    use("vsim 1001 1003\n");
    sp<IBinder> service = new BBinder;
    EXPECT_EQ(0, add(1001, "vsim", service));
    EXPECT_TRUE(check("vsim") == service);
    EXPECT_EQ(-1, add(1001, "other"));
    // The manager's own uid has no special right once a policy is read.
    EXPECT_EQ(-1, add(kOwn, "other"));
    // A held name stays its holder's while it lives, but for root.
    EXPECT_EQ(-1, add(1003, "vsim"));
    // The holder may replace its own binder. 1003 was refused just before although the policy
    // gives it the name too: the policy says who may ask, the holder decides who gets it.
    EXPECT_EQ(0, add(1001, "vsim"));
    sp<IBinder> roots = new BBinder;
    EXPECT_EQ(0, add(0, "vsim", roots));
    EXPECT_TRUE(check("vsim") == roots);
    EXPECT_EQ(0, add(0, "other"));
    EXPECT_EQ((std::vector<std::string>{
                      "add \"other\" from uid 1001 refused: not given to that uid by policy",
                      "add \"other\" from uid 4242 refused: not given to that uid by policy",
                      "add \"vsim\" from uid 1003 refused: uid 1001 holds it"}),
              refusals());
}

TEST_F(ServiceManagerNames, AUidHoldsABoundedNumberOfNames) {
    std::string policy;
    // One name more than the bound, so that the last add is allowed by the policy and can fail on
    // the count alone.
    for (int i = 0; i <= ServiceManager::kMaxNamesPerUid; ++i) {
        policy += "name" + std::to_string(i) + " 1001\n";
    }
    use(policy);
    for (int i = 0; i < ServiceManager::kMaxNamesPerUid; ++i) {
        ASSERT_EQ(0, add(1001, "name" + std::to_string(i))) << i;
    }
    const std::string last = "name" + std::to_string(ServiceManager::kMaxNamesPerUid);
    EXPECT_EQ(-1, add(1001, last));
    // Replacing one it holds takes no more room; root is not bounded.
    EXPECT_EQ(0, add(1001, "name0"));
    EXPECT_EQ(0, add(0, last));
    // The 64 names of uid 1001 plus the one root added; replacing name0 added nothing.
    EXPECT_EQ(static_cast<size_t>(ServiceManager::kMaxNamesPerUid) + 1, mManager->size());
    // ASSERT, because the next check reads element 0.
    ASSERT_EQ(1u, refusals().size());
    EXPECT_EQ("add \"" + last +
                      "\" from uid 1001 refused: that uid holds 64 names, the most one "
                      "uid may",
              refusals()[0]);
}

TEST_F(ServiceManagerNames, ListIsInTheNamesOrderAndEndsWithARefusal) {
    use("");
    for (const char* n : {"b", "a", "c", "ab"}) ASSERT_EQ(0, add(0, n));
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b", "c"}), list());
    // An empty name and one of 128 units, one over the limit, are refused even to root.
    for (const std::string& bad : {std::string(), std::string(128, 'n')}) {
        EXPECT_EQ(-1, add(0, bad));
    }
    EXPECT_EQ(-1, add(0, "no binder", NULL));
    // The three refused adds left no entry behind.
    EXPECT_EQ(4u, mManager->size());
}

}  // namespace
}  // namespace example
}  // namespace android
