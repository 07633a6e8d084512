// Transactions ENROLL and GET_TEXT: string results that may be missing.
#include <limits.h>

#include "BpVSIMService.h"
#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::ElementsAre;
using ::testing::Return;

// Checks the two transactions that return a string, from both ends of the call. A scripted mock
// service hands out heap strings or null; the tests then look either at what the proxy gives its
// caller or, with a hand-built Parcel, at the status and exact bytes of the reply. Where the reply
// itself must be malformed, a scripted peer takes the service's place. Strings returned by the
// proxy belong to the caller, so the tests release them with free().
class EnrollTest : public MockServiceTest {};
class GetTextTest : public MockServiceTest {};
// What both string results share.
class StringResultTest : public MockServiceTest {};

TEST_F(EnrollTest, WithoutArgumentSendsTheDefault) {
    sp<ScriptedBinder> recorder = recordRequests();
    EXPECT_CALL(*mService, enroll(ENROLL_DEFAULT)).WillOnce([](int) { return heapString("e"); });
    char* r = mProxy->enroll();
    EXPECT_STREQ("e", r);
    free(r);
    EXPECT_EQ(bytesOf([](Parcel& p) {
                  writeToken(p);
                  // Written as a number on purpose of the check: a changed ENROLL_DEFAULT would
                  // still satisfy the expectation above, but not these bytes.
                  p.writeInt32(1024);
              }),
              recorder->lastRequest());
    EXPECT_EQ(static_cast<uint32_t>(IVSIMService::ENROLL), recorder->lastCode());
}

TEST_F(EnrollTest, WithoutArgumentIsAVirtualCallOnTheSameProxy) {
    struct OverridingProxy : public BpVSIMService {
        explicit OverridingProxy(const sp<IBinder>& b) : BpVSIMService(b) {}
        // Overriding one overload hides the others of that name in this class; the
        // using-declaration below keeps the form without an argument callable here too.
        char* enroll(int arg) override {
            seen = arg;
            return heapString("overridden");
        }
        using BpVSIMService::enroll;
        int seen = 0;
    };
    sp<OverridingProxy> proxy = new OverridingProxy(mRemote);
    // Called through the interface type, so the override is reached only if the default value goes
    // through the virtual enroll(int).
    char* r = static_cast<IVSIMService*>(proxy.get())->enroll();
    EXPECT_STREQ("overridden", r);
    EXPECT_EQ(1024, proxy->seen);
    free(r);
    // StrictMock: no transaction reached the service.
}

TEST_F(EnrollTest, ArgumentReachesTheServiceUnchanged) {
    for (int arg : {0, -1, 1, 1024, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(arg);
        // The mock answers with the decimal form of what it received, so the returned text shows
        // the argument as the service saw it: -1 must come back as "-1".
        EXPECT_CALL(*mService, enroll(arg)).WillOnce([](int a) {
            return heapString(std::to_string(a).c_str());
        });
        char* r = mProxy->enroll(arg);
        EXPECT_EQ(std::to_string(arg), r);
        free(r);
    }
}

TEST_F(EnrollTest, RequestEndingAfterTheTokenStillReadsTheArgument) {
    // The whole request is larger than 3 bytes, so the stub reads; at the end that read gives 0.
    EXPECT_CALL(*mService, enroll(0)).WillOnce(Return(nullptr));
    Parcel data, reply;
    writeToken(data);
    EXPECT_THAT(transactLocal(IVSIMService::ENROLL, data, &reply), IsStatus(NO_ERROR));
}

TEST_F(EnrollTest, NullResultIsLoggedAndLeavesTheReplyEmpty) {
    EXPECT_CALL(*mService, enroll(7)).WillOnce(Return(nullptr));
    Parcel data, reply;
    writeToken(data);
    data.writeInt32(7);
    EXPECT_THAT(transactLocal(IVSIMService::ENROLL, data, &reply), IsStatus(NO_ERROR));
    // The reply carries no length at all here, whereas GET_TEXT writes a zero for a null result.
    // The status is NO_ERROR in both.
    EXPECT_EQ(0u, reply.dataSize());
    EXPECT_THAT(mLog.vsimLines(),
                ElementsAre(LogLine{ANDROID_LOG_ERROR, "IVSIMService", "Enroll fail"}));

    EXPECT_CALL(*mService, enroll(ENROLL_DEFAULT)).WillOnce(Return(nullptr));
    EXPECT_EQ(nullptr, mProxy->enroll());
}

TEST_F(GetTextTest, NullResultIsOneZeroAndNoMessage) {
    EXPECT_CALL(*mService, get_text()).WillOnce(Return(nullptr));
    Parcel data, reply;
    writeToken(data);
    EXPECT_THAT(transactLocal(IVSIMService::GET_TEXT, data, &reply), IsStatus(NO_ERROR));
    // A lone zero is 4 bytes. An empty string is 8: the length 0, then its terminator padded to
    // four bytes. That difference lets the proxy tell null from "".
    EXPECT_EQ(bytesOf([](Parcel& p) { p.writeInt32(0); }), contentOf(reply));
    EXPECT_TRUE(mLog.vsimLines().empty());

    EXPECT_CALL(*mService, get_text()).WillOnce(Return(nullptr));
    EXPECT_EQ(nullptr, mProxy->get_text());
}

TEST_F(GetTextTest, ResultOutlivesTheReply) {
    EXPECT_CALL(*mService, get_text()).WillOnce([] { return heapString("kept"); });
    char* t = mProxy->get_text();
    // With the proxy and the remote gone, the text can be read only if it is a heap copy of its
    // own and not a pointer into the reply.
    mProxy.clear();
    mRemote.clear();
    EXPECT_STREQ("kept", t);
    free(t);
}

TEST_F(StringResultTest, TravelsAsASizedString) {
    const std::string big(3000, 't');
    // The lengths 0, 1, 4, 15 and 3000 exercise the padding: with its terminator "abcd" takes 5
    // bytes, padded to 8, while the 15 characters take 16 and need no padding.
    for (const char* s : {"", "a", "abcd", "enrolled:001010", big.c_str()}) {
        SCOPED_TRACE(strlen(s));
        // One expected image serves both transactions, since their replies must be byte for byte
        // the same.
        const std::vector<uint8_t> wire = bytesOf([&](Parcel& p) { writeSized(p, s); });

        EXPECT_CALL(*mService, enroll(1)).WillOnce([s](int) { return heapString(s); });
        Parcel data, reply;
        writeToken(data);
        data.writeInt32(1);
        EXPECT_THAT(transactLocal(IVSIMService::ENROLL, data, &reply), IsStatus(NO_ERROR));
        EXPECT_EQ(wire, contentOf(reply));

        EXPECT_CALL(*mService, get_text()).WillOnce([s] { return heapString(s); });
        Parcel textRequest, textReply;
        writeToken(textRequest);
        EXPECT_THAT(transactLocal(IVSIMService::GET_TEXT, textRequest, &textReply),
                    IsStatus(NO_ERROR));
        EXPECT_EQ(wire, contentOf(textReply));

        // An empty string is a result, not a missing one.
        EXPECT_CALL(*mService, enroll(2)).WillOnce([s](int) { return heapString(s); });
        EXPECT_CALL(*mService, get_text()).WillOnce([s] { return heapString(s); });
        char* e = mProxy->enroll(2);
        char* t = mProxy->get_text();
        ASSERT_NE(nullptr, e);
        ASSERT_NE(nullptr, t);
        EXPECT_STREQ(s, e);
        EXPECT_STREQ(s, t);
        free(e);
        free(t);
    }
    // "Enroll fail" belongs to a null result; the empty string in the list must not cause it.
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(StringResultTest, ProxyReadsItDefensively) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        const char* expected;
    };
    const Case cases[] = {
            {"empty reply", {}, nullptr},
            {"length only", bytesOf([](Parcel& p) { p.writeInt32(4); }), nullptr},
            {"no terminator", {3, 0, 0, 0, 'a', 'b', 'c', 'd'}, nullptr},
            {"length disagrees with the string", bytesOf([](Parcel& p) {
                 // Only the 8 bytes of the padded "short" follow the announced 100. The proxy goes
                 // by the string's terminator and still returns it, unlike read_sized_string,
                 // which yields null when the length exceeds what remains.
                 p.writeInt32(100);
                 p.writeCString("short");
             }),
             "short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<ScriptedBinder> peer = new ScriptedBinder;
        // The same scripted reply answers both calls below.
        peer->answer(NO_ERROR, c.reply);
        sp<IVSIMService> proxy = IVSIMService::asInterface(peer);
        char* t = proxy->get_text();
        char* e = proxy->enroll();
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, t);
            EXPECT_EQ(nullptr, e);
        } else {
            EXPECT_STREQ(c.expected, t);
            EXPECT_STREQ(c.expected, e);
        }
        // free() accepts null, so the cases without a result need no branch.
        free(t);
        free(e);
    }
}

}  // namespace
}  // namespace test
}  // namespace android
