// Transactions SIM_GET and SIM_OP: a record looked up by IMSI, and an IMSI-keyed operation.
#include <limits.h>

#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Return;
using ::testing::StrEq;

class SimLookupTest : public MockServiceTest {};

// A byte array that is absent is sent as length -1, and the proxy logs that length as an illegal
// size.
const LogLine kIllegalSizeMinusOne{ANDROID_LOG_ERROR, "IVSIMService",
                                   "sim_get, sim size is illegal -1"};

// Each case runs twice: through the proxy, to see what a caller gets, and against the stub
// directly, to see the exact bytes of the reply.
TEST_F(SimLookupTest, RecordsComeBackInTheSizeOfTheirVersion) {
    struct Case {
        uint32_t version;
        size_t implSize;  // what the implementation allocates
        size_t sentSize;  // 0: no record sent
    };
    // The version alone decides how much is sent: 390 bytes for 1 and 415 for 2 and 3, with the
    // surplus of a larger allocation cut off. Any other version sends no record, even when the
    // block is big enough for one.
    const Case cases[] = {
            {1, 390, 390},  {1, 1000, 390}, {2, 415, 415}, {3, 415, 415},
            {3, 2048, 415}, {0, 415, 0},    {4, 415, 0},   {0xffffffff, 415, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.implSize));
        mLog.clear();
        // A separate block made with the same arguments as the one the mock returns. The
        // comparison relies on heapRecord() giving equal bytes for equal arguments.
        unsigned char* expected = heapRecord(c.version, c.implSize);
        // The block is made anew inside the call and is not freed by the test, unlike |expected|
        // and |record|: the mock hands it over to the stub.
        EXPECT_CALL(*mService, sim_get(StrEq("001010000000001"))).WillOnce([&](const char*) {
            return heapRecord(c.version, c.implSize);
        });

        unsigned char* record = mProxy->sim_get("001010000000001");
        if (c.sentSize == 0) {
            EXPECT_EQ(nullptr, record);
            // The service logs nothing; the client sees the size of an absent byte array.
            EXPECT_THAT(mLog.vsimLines(), ElementsAre(kIllegalSizeMinusOne));
        } else {
            ASSERT_NE(nullptr, record);
            EXPECT_EQ(0, memcmp(expected, record, c.sentSize));
            EXPECT_TRUE(mLog.vsimLines().empty());
        }
        // The proxy's result is a heap block that the caller has to free. In the cases without a
        // record it is null, which free() accepts.
        free(record);
        free(expected);

        // On the wire: exactly one byte array of the record's size.
        EXPECT_CALL(*mService, sim_get(_)).WillOnce([&](const char*) {
            return heapRecord(c.version, c.implSize);
        });
        Parcel data, reply;
        writeToken(data);
        writeSized(data, "001010000000001");
        EXPECT_THAT(transactLocal(IVSIMService::SIM_GET, data, &reply), IsStatus(NO_ERROR));
        unsigned char* again = heapRecord(c.version, c.implSize);
        EXPECT_EQ(bytesOf([&](Parcel& p) {
                      // A null pointer makes writeByteArray() write the length -1 and no data,
                      // which is the form of an absent record.
                      p.writeByteArray(c.sentSize, c.sentSize != 0 ? again : nullptr);
                  }),
                  contentOf(reply));
        free(again);
    }
}

TEST_F(SimLookupTest, MissingRecordIsLoggedOnBothSides) {
    EXPECT_CALL(*mService, sim_get(StrEq("999"))).WillOnce(Return(nullptr));
    EXPECT_EQ(nullptr, mProxy->sim_get("999"));
    // The order is fixed because the call is synchronous: the service logs the missing record
    // before the reply exists, and the client complains about its size afterwards. A record of
    // unknown version, in contrast, leaves no line on the service's side.
    EXPECT_THAT(mLog.vsimLines(),
                ElementsAre(LogLine{ANDROID_LOG_DEBUG, "IVSIMService", "No sim found"},
                            kIllegalSizeMinusOne));
}

TEST_F(SimLookupTest, ImsiTravelsAsASizedString) {
    sp<ScriptedBinder> recorder = recordRequests();
    // From no characters up to 16: neither side checks the length or rejects an empty string.
    for (const char* imsi : {"", "1", "1234", "001010123456789", "0010101234567890"}) {
        SCOPED_TRACE(imsi);
        EXPECT_CALL(*mService, sim_get(StrEq(imsi))).WillOnce(Return(nullptr));
        EXPECT_EQ(nullptr, mProxy->sim_get(imsi));
        const std::vector<uint8_t> request = bytesOf([&](Parcel& p) {
            writeToken(p);
            writeSized(p, imsi);
        });
        // Look-up and operation send the same bytes for the same string, so the one expected
        // request serves both; only the transaction code tells them apart.
        EXPECT_EQ(request, recorder->lastRequest());
        EXPECT_EQ(static_cast<uint32_t>(IVSIMService::SIM_GET), recorder->lastCode());

        EXPECT_CALL(*mService, sim_op(StrEq(imsi))).WillOnce(Return(0));
        EXPECT_EQ(0, mProxy->sim_op(imsi));
        EXPECT_EQ(request, recorder->lastRequest());
        EXPECT_EQ(static_cast<uint32_t>(IVSIMService::SIM_OP), recorder->lastCode());
    }
}

TEST_F(SimLookupTest, ProxyAcceptsOnlyWholeRecordsOfTheTwoSizes) {
    std::vector<uint8_t> rec390(390, 0x11), rec415(415, 0x22);
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        // Also the number of bytes compared when a record is expected.
        size_t expectedSize;  // 0: null
        const char* message;  // nullptr: nothing logged
    };
    // A size other than 390 or 415 is refused from the length field alone, so the 416 case needs
    // no data behind it. A legal size with too few bytes behind it gives null as well, but without
    // a log line. An empty reply has no length to read and is reported as 0.
    const Case cases[] = {
            {"390", bytesOf([&](Parcel& p) { p.writeByteArray(390, rec390.data()); }), 390,
             nullptr},
            {"415", bytesOf([&](Parcel& p) { p.writeByteArray(415, rec415.data()); }), 415,
             nullptr},
            {"390 announced, 200 there", bytesOf([&](Parcel& p) {
                 p.writeInt32(390);
                 p.write(rec390.data(), 200);
             }),
             0, nullptr},
            {"415 announced, nothing there", bytesOf([](Parcel& p) { p.writeInt32(415); }), 0,
             nullptr},
            {"empty reply", {}, 0, "sim_get, sim size is illegal 0"},
            {"389", bytesOf([&](Parcel& p) { p.writeByteArray(389, rec390.data()); }), 0,
             "sim_get, sim size is illegal 389"},
            {"416", bytesOf([&](Parcel& p) { p.writeInt32(416); }), 0,
             "sim_get, sim size is illegal 416"},
            {"most negative", bytesOf([](Parcel& p) { p.writeInt32(INT_MIN); }), 0,
             "sim_get, sim size is illegal -2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.clear();
        sp<ScriptedBinder> peer = new ScriptedBinder;
        peer->answer(NO_ERROR, c.reply);
        // The proxy is a temporary that is gone after this statement, so the record has to be a
        // copy that does not depend on it or on the reply.
        unsigned char* record = IVSIMService::asInterface(peer)->sim_get("1");
        if (c.expectedSize == 0) {
            EXPECT_EQ(nullptr, record);
        } else {
            ASSERT_NE(nullptr, record);
            // Skips the four bytes of the length field in front of the record.
            EXPECT_EQ(0, memcmp(c.reply.data() + 4, record, c.expectedSize));
        }
        free(record);
        if (c.message == nullptr) {
            EXPECT_TRUE(mLog.vsimLines().empty());
        } else {
            EXPECT_THAT(mLog.vsimLines(),
                        ElementsAre(LogLine{ANDROID_LOG_ERROR, "IVSIMService", c.message}));
        }
    }
}

TEST_F(SimLookupTest, RecordCopyHasRoomForEitherSizeWhateverTheVersionClaims) {
    // A peer that sends 390 bytes but labels them version 2: a caller that goes by the version
    // reads 415 bytes, which must all be inside the copy.
    std::vector<uint8_t> mislabelled(390, 0x33);
    const uint32_t v2 = 2;
    // Changes the version field only; the size stays at 390, so the two now contradict each other.
    memcpy(mislabelled.data(), &v2, sizeof(v2));
    sp<ScriptedBinder> peer = new ScriptedBinder;
    peer->answer(NO_ERROR, bytesOf([&](Parcel& p) { p.writeByteArray(390, mislabelled.data()); }));
    unsigned char* record = IVSIMService::asInterface(peer)->sim_get("1");
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0, memcmp(mislabelled.data(), record, 390));
    // The bytes between the end of what was sent and the end of a version 2 record, 415 - 390 = 25
    // of them. They must be zero, so a caller that goes by the version reads no leftover heap
    // contents.
    const std::vector<uint8_t> tail(record + 390, record + SIM_RECORD_V2_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(SIM_RECORD_V2_SIZE - 390, 0), tail);
    free(record);
}

TEST_F(SimLookupTest, SimOpResultIsWrittenWhateverItsValue) {
    // No value is special to the stub or the proxy, not even the refusal code of the uploads: each
    // result is passed through as it is.
    for (int result : {0, 1, -1, ERR_SIM_INFO_INVALID, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(result);
        EXPECT_CALL(*mService, sim_op(StrEq("001"))).WillOnce(Return(result));
        Parcel data, reply;
        writeToken(data);
        writeSized(data, "001");
        EXPECT_THAT(transactLocal(IVSIMService::SIM_OP, data, &reply), IsStatus(NO_ERROR));
        EXPECT_EQ(bytesOf([&](Parcel& p) { p.writeInt32(result); }), contentOf(reply));

        EXPECT_CALL(*mService, sim_op(StrEq("001"))).WillOnce(Return(result));
        EXPECT_EQ(result, mProxy->sim_op("001"));
    }
    // The log is not cleared inside the loop, so this one check covers all the values, negative
    // ones included.
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(SimLookupTest, UnreadableImsiStopsLookupAndOperation) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*build)(Parcel&);
    };
    const Case cases[] = {
            {"nothing behind the token", [](Parcel& p) { writeToken(p); }},
            {"length -1",
             [](Parcel& p) {
                 writeToken(p);
                 p.writeInt32(-1);
             }},
            {"length 2 GiB",
             [](Parcel& p) {
                 writeToken(p);
                 // The largest length an int32 can hold: adding one for the terminating null would
                 // no longer fit.
                 p.writeInt32(INT_MAX);
                 p.writeInt32(0);
             }},
            {"length past the end",
             [](Parcel& p) {
                 writeToken(p);
                 // Announces 15 characters, but only "0010" and its terminator follow.
                 p.writeInt32(15);
                 p.writeCString("0010");
             }},
    };
    for (const Case& c : cases) {
        // Both transactions read the string in the same way and must give up with the same
        // message, before the implementation is asked.
        for (uint32_t code : {uint32_t(IVSIMService::SIM_GET), uint32_t(IVSIMService::SIM_OP)}) {
            SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
            mLog.clear();
            Parcel data, reply;
            c.build(data);
            EXPECT_THAT(transactLocal(code, data, &reply), IsStatus(NO_ERROR));
            // The transaction succeeds but its reply is empty, not a status of 0. A proxy that
            // gets such a reply reports NOT_ENOUGH_DATA for sim_op() and null for sim_get().
            EXPECT_EQ(0u, reply.dataSize());
            EXPECT_THAT(mLog.vsimLines(),
                        ElementsAre(LogLine{ANDROID_LOG_ERROR, "IVSIMService", "alloc imsi fail"}));
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace android
