// Transaction SIM_ADD: the stub's decision by block size and version, and the status results of
// the proxy's three upload operations.
#include <limits.h>

#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Return;

// Which of the implementation's methods a request should reach; kNone stands for a request that
// the stub answers by itself.
enum Called { kNone, kV1, kV2, kV3 };

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class SimAddTest : public MockServiceTest {};
// The results of the operations that return a status: the three uploads and sim_op().
class StatusResultTest : public MockServiceTest {};

// Requests are built by hand and given to the stub directly, because the proxy sends only the
// lengths 646 and 927 and could not produce most of these rows. The length selects the group of
// versions allowed, and then the version selects the method.
TEST_F(SimAddTest, FollowsItsDecisionTable) {
    struct Row {
        const char* name;
        int32_t length;        // the length field
        // Wider than the 32-bit field on the wire, so that -1 for "absent" stays distinct from the
        // version 0xffffffff, which one row really sends.
        int64_t blockVersion;  // -1: the request ends after the length field
        Called called;
        // What the mock returns. The stub passes it on unchanged and, unless it is 0, logs its 32
        // bits in hexadecimal: 5 gives 00000005 and -1 gives ffffffff.
        int32_t implStatus;
        int32_t expectedStatus;
        const char* message;  // nullptr: nothing logged
    };
    // Two rows can share a status and still differ in the log: ERR_SIM_INFO_INVALID returned by
    // the implementation is logged as "Sim add fail", the stub's own refusal as "info invalid". A
    // version that is missing reads as ffffffff, just like one that was sent with all bits set.
    const Row rows[] = {
            {"v1 accepted", 646, 1, kV1, 0, 0, nullptr},
            {"v1 failing", 646, 1, kV1, 5, 5, "Sim add fail: 00000005"},
            {"v1 failing negative", 646, 1, kV1, -1, -1, "Sim add fail: ffffffff"},
            {"v1 missing", 646, -1, kNone, 0, ERR_SIM_INFO_INVALID, "SIM info invalid: ffffffff"},
            {"646 bytes, v2", 646, 2, kNone, 0, ERR_SIM_INFO_INVALID, "SIM info invalid: 00000002"},
            {"646 bytes, v0", 646, 0, kNone, 0, ERR_SIM_INFO_INVALID, "SIM info invalid: 00000000"},
            {"v2 accepted", 927, 2, kV2, 0, 0, nullptr},
            {"v3 accepted", 927, 3, kV3, 0, 0, nullptr},
            {"v3 failing with the refusal code", 927, 3, kV3, ERR_SIM_INFO_INVALID,
             ERR_SIM_INFO_INVALID, "Sim add fail: ffff0006"},
            {"v2 failing", 927, 2, kV2, INT_MIN, INT_MIN, "Sim add fail: 80000000"},
            {"927 missing", 927, -1, kNone, 0, ERR_SIM_INFO_INVALID,
             "SIM v2 info invalid: ffffffff"},
            {"927 bytes, v1", 927, 1, kNone, 0, ERR_SIM_INFO_INVALID,
             "SIM v2/3 info invalid: 00000001"},
            {"927 bytes, v4", 927, 4, kNone, 0, ERR_SIM_INFO_INVALID,
             "SIM v2/3 info invalid: 00000004"},
            {"927 bytes, v0", 927, 0, kNone, 0, ERR_SIM_INFO_INVALID,
             "SIM v2/3 info invalid: 00000000"},
            {"927 bytes, all ones", 927, 0xffffffff, kNone, 0, ERR_SIM_INFO_INVALID,
             "SIM v2/3 info invalid: ffffffff"},
            {"645", 645, 1, kNone, 0, ERR_SIM_INFO_INVALID,
             "sim add size is illegal: size: 645 646 927 927"},
            {"647", 647, 1, kNone, 0, ERR_SIM_INFO_INVALID,
             "sim add size is illegal: size: 647 646 927 927"},
            {"928", 928, 2, kNone, 0, ERR_SIM_INFO_INVALID,
             "sim add size is illegal: size: 928 646 927 927"},
            {"0", 0, -1, kNone, 0, ERR_SIM_INFO_INVALID,
             "sim add size is illegal: size: 0 646 927 927"},
            {"-1 (a null byte array)", -1, -1, kNone, 0, ERR_SIM_INFO_INVALID,
             "sim add size is illegal: size: -1 646 927 927"},
            {"most negative", INT_MIN, 1, kNone, 0, ERR_SIM_INFO_INVALID,
             "sim add size is illegal: size: -2147483648 646 927 927"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // One fixture serves all rows, so the lines of the row before have to go first.
        mLog.clear();
        std::vector<unsigned char> info;
        Parcel data, reply;
        writeToken(data);
        data.writeInt32(r.length);
        if (r.blockVersion >= 0) {
            // A length of 0 or less gives no usable block size, so 646 bytes are written behind it
            // instead. The "most negative" row thus has real data after its length and must be
            // refused for the length alone.
            info = simInfo(static_cast<uint32_t>(r.blockVersion), r.length > 0 ? r.length : 646);
            data.write(info.data(), info.size());
        }

        // The implementation sees the very block inside the request.
        auto check = [&](const unsigned char* got) {
            // |info| is captured by reference and filled before the request is sent, so its size
            // is that of the block in this row.
            EXPECT_EQ(0, memcmp(info.data(), got, info.size()));
            return r.implStatus;
        };
        // At most one of the three expectations is set for a row, and each allows a single call.
        if (r.called == kV1) EXPECT_CALL(*mService, sim_add_v1(_)).WillOnce(check);
        if (r.called == kV2) EXPECT_CALL(*mService, sim_add_v2(_)).WillOnce(check);
        if (r.called == kV3) EXPECT_CALL(*mService, sim_add_v3(_)).WillOnce(check);

        // A refused block is still a transaction that succeeded; the refusal travels inside the
        // reply as its status.
        EXPECT_THAT(transactLocal(IVSIMService::SIM_ADD, data, &reply), IsStatus(NO_ERROR));
        // Compares the whole reply, so anything written besides the one status would fail the row.
        EXPECT_EQ(bytesOf([&](Parcel& p) { p.writeInt32(r.expectedStatus); }), contentOf(reply));
        if (r.message == nullptr) {
            EXPECT_TRUE(mLog.vsimLines().empty());
        } else {
            EXPECT_THAT(mLog.vsimLines(),
                        ElementsAre(LogLine{ANDROID_LOG_ERROR, "IVSIMService", r.message}));
        }
        ::testing::Mock::VerifyAndClearExpectations(mService.get());
    }
}

TEST_F(SimAddTest, SendsExactlyTheBlockSizeOfItsVersion) {
    // Keeps the last request and code that the proxy sent, while the calls still reach the mock.
    sp<ScriptedBinder> recorder = recordRequests();
    // A caller's buffer larger than any block: the bytes beyond are never sent.
    std::vector<unsigned char> buffer = simInfo(1, 2000);

    EXPECT_CALL(*mService, sim_add_v1(_)).WillOnce(Return(0));
    EXPECT_EQ(0, mProxy->sim_add_v1(buffer.data()));
    EXPECT_EQ(bytesOf([&](Parcel& p) {
                  writeToken(p);
                  p.writeByteArray(646, buffer.data());
              }),
              recorder->lastRequest());
    EXPECT_EQ(static_cast<uint32_t>(IVSIMService::SIM_ADD), recorder->lastCode());

    // Overwrites the version field with 2, least significant byte first. The expected bytes are
    // built afterwards because they copy the buffer as it is at that moment.
    memcpy(buffer.data(), "\x02\0\0\0", 4);
    const std::vector<uint8_t> expected927 = bytesOf([&](Parcel& p) {
        writeToken(p);
        p.writeByteArray(927, buffer.data());
    });
    // Both calls arrive at sim_add_v2(), the one made through sim_add_v3() too, since the block
    // says version 2.
    EXPECT_CALL(*mService, sim_add_v2(_)).Times(2).WillRepeatedly(Return(0));
    EXPECT_EQ(0, mProxy->sim_add_v2(buffer.data()));
    EXPECT_EQ(expected927, recorder->lastRequest());
    // v2 and v3 send identical requests for identical blocks.
    EXPECT_EQ(0, mProxy->sim_add_v3(buffer.data()));
    EXPECT_EQ(expected927, recorder->lastRequest());
}

TEST_F(SimAddTest, IsRoutedByTheBlockNotByTheClientOperation) {
    std::vector<unsigned char> v3 = simInfo(3, 927), v2 = simInfo(2, 927), v1 = simInfo(1, 646);
    // Two blocks whose size and version do not belong together: version 2 in 646 bytes and version
    // 1 in 927.
    std::vector<unsigned char> v2short = simInfo(2, 646), v1long = simInfo(1, 927);

    EXPECT_CALL(*mService, sim_add_v3(_)).WillOnce(Return(3));
    // The client calls the v2 operation with a version 3 block. The 3 that comes back is the
    // result of the v3 method, so it shows which one ran.
    EXPECT_EQ(3, mProxy->sim_add_v2(v3.data()));
    EXPECT_CALL(*mService, sim_add_v2(_)).WillOnce(Return(0));
    EXPECT_EQ(0, mProxy->sim_add_v3(v2.data()));
    EXPECT_CALL(*mService, sim_add_v1(_)).WillOnce(Return(0));
    EXPECT_EQ(0, mProxy->sim_add_v1(v1.data()));

    mLog.clear();
    // sim_add_v1() sends 646 bytes, a size at which only version 1 is accepted; sim_add_v2() sends
    // 927, where version 1 is not. The proxy itself does not check the version, so both refusals
    // come from the stub.
    EXPECT_THAT(mProxy->sim_add_v1(v2short.data()), IsStatus(ERR_SIM_INFO_INVALID));
    EXPECT_THAT(mProxy->sim_add_v2(v1long.data()), IsStatus(ERR_SIM_INFO_INVALID));
    EXPECT_THAT(
            mLog.vsimLines(),
            ElementsAre(
                    LogLine{ANDROID_LOG_ERROR, "IVSIMService", "SIM info invalid: 00000002"},
                    LogLine{ANDROID_LOG_ERROR, "IVSIMService", "SIM v2/3 info invalid: 00000001"}));
}

// A failed call is not a successful upload: the proxy returns the transport's status, or the
// read's error when the reply holds no status.
TEST_F(StatusResultTest, ReportsFailedCalls) {
    // A refused call and a dead service are rows of the table of every operation
    // (operations_test.cpp).
    std::vector<unsigned char> info = simInfo(2, 927);

    struct Case {
        const char* name;
        // The result of the transaction itself, apart from any status inside the reply.
        status_t status;
        std::vector<uint8_t> reply;
        int expected;
    };
    // The failed transaction carries a reply with status 0, which must not be taken for success.
    // The short reply has two bytes where a status needs four.
    const Case cases[] = {
            {"failed transaction", FAILED_TRANSACTION, bytesOf([](Parcel& p) { p.writeInt32(0); }),
             FAILED_TRANSACTION},
            {"empty reply", NO_ERROR, {}, NOT_ENOUGH_DATA},
            {"short reply", NO_ERROR, {1, 0}, NOT_ENOUGH_DATA},
            {"status 0", NO_ERROR, bytesOf([](Parcel& p) { p.writeInt32(0); }), 0},
            {"status 9", NO_ERROR, bytesOf([](Parcel& p) { p.writeInt32(9); }), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<ScriptedBinder> peer = new ScriptedBinder;
        peer->answer(c.status, c.reply);
        sp<IVSIMService> proxy = IVSIMService::asInterface(peer);
        // One block of 927 bytes serves all three uploads: it is long enough for each, and its
        // version does not matter because the peer answers from its script.
        EXPECT_THAT(proxy->sim_add_v1(info.data()), IsStatus(c.expected));
        EXPECT_THAT(proxy->sim_add_v2(info.data()), IsStatus(c.expected));
        EXPECT_THAT(proxy->sim_add_v3(info.data()), IsStatus(c.expected));
        EXPECT_THAT(proxy->sim_op("001"), IsStatus(c.expected));
    }
}

}  // namespace
}  // namespace test
}  // namespace android
