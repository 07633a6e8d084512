// Transaction AUTH: both overloads of the proxy, the two forms of the block that "ro.build.id"
// selects, and the stub's reading of the IMSI, the APDU and the block.
#include <cutils/properties.h>

#include <optional>

#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::_;
using ::testing::ElementsAre;

// What the implementation's four-argument auth() was given.
struct AuthCall {
    std::string imsi;
    std::string apdu;
    unsigned int len = 0;
    std::optional<std::vector<uint8_t>> block;  // empty for a NULL pointer
};

// Requests go either through mProxy or, hand-built, through transactLocal(), and the tests then
// check what the mocked four-argument auth() was given and what came back.
class AuthTest : public MockServiceTest {
protected:
    // The property is not part of the fixture object, so it is reset after each test. Otherwise
    // the build id of one test would pick the block's form in the next.
    ~AuthTest() override { property_set("ro.build.id", ""); }

    // Expects one call of the four-argument auth(), records it and answers |result|.
    void expectAuth(AuthCall* seen, const char* result = "result") {
        // WillOnce() allows exactly one call, so every call that reaches the service needs its own
        // expectAuth() first. A later expectation takes precedence over the earlier, used-up ones,
        // which is what lets the tests call this in a loop. |seen| is kept as a pointer and must
        // outlive the call.
        EXPECT_CALL(*mService, auth(_, _, _, _))
                .WillOnce([seen, result](const char* imsi, const char* apdu, unsigned int len,
                                         unsigned char* data) -> char* {
                    // Everything is copied during the call: onAuth() frees both strings once
                    // auth() returns, and the block points into the request parcel.
                    seen->imsi = imsi;
                    seen->apdu = apdu;
                    seen->len = len;
                    // The pointer decides, not the length: a missing block arrives as NULL with a
                    // length that may be 8 or 0xffffffff, and such a range must not be read.
                    if (data != nullptr) seen->block.emplace(data, data + len);
                    // The stub free()s the result after writing it to the reply, so |result|,
                    // often a literal, has to be copied to the heap.
                    return result != nullptr ? heapString(result) : nullptr;
                });
    }

    // A request as a client would build it, with the block written as |len| and its bytes.
    static void authRequest(Parcel& p, const char* imsi, const char* apdu, int32_t len,
                            const std::vector<uint8_t>& bytes) {
        // The token comes first because onTransact() checks it before any handler runs. The fields
        // follow in the order in which onAuth() reads them.
        writeToken(p);
        writeSized(p, imsi);
        writeSized(p, apdu);
        // |len| is written as given and never compared with |bytes|, so a test can announce 8
        // bytes and supply 4 or none.
        p.writeInt32(len);
        if (!bytes.empty()) p.write(bytes.data(), bytes.size());
    }
};

TEST_F(AuthTest, BlockArrivesIntactWhicheverFormTheBuildIdSelects) {
    struct Case {
        const char* buildId;
        const char* form;
    };
    // The rows sit on both sides of the cut behind 0x4C: "LMY48" still gets the length and the
    // bytes, "MMB29M" (0x4D) the byte array. The 0x80 and 0xff rows need the proxy's cast to
    // unsigned char; as signed values they would be negative and fall on the lower side.
    const Case cases[] = {
            {"", "int32 + write (property empty)"},
            {"0", "int32 + write (digit)"},
            {"9XYZ", "int32 + write (digit)"},
            {"A", "int32 + write"},
            {"LMY48", "int32 + write (0x4C)"},
            {"MMB29M", "byte array (0x4D)"},
            {"Z", "byte array"},
            {"a", "byte array (lower case)"},
            {"\x80", "byte array (0x80)"},
            {"\xff", "byte array (0xff)"},
    };
    // The zero byte would expose a copy that stops at a NUL. Five bytes are not a multiple of
    // four, so the parcel has to pad them.
    const std::vector<uint8_t> block = {0x00, 0x80, 0xff, 0x7f, 0x4c};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // Fatal on failure, as the row would otherwise run with the form of the row before it.
        ASSERT_EQ(0, property_set("ro.build.id", c.buildId));
        sp<ScriptedBinder> recorder = recordRequests();
        AuthCall seen;
        expectAuth(&seen, "granted");

        // auth() takes a non-const pointer, so it gets a copy and |block| stays the reference to
        // compare with.
        std::vector<uint8_t> arg = block;
        char* result = mProxy->auth("001010123456789", "80F2", arg.size(), arg.data());

        EXPECT_STREQ("granted", result);
        free(result);
        EXPECT_EQ("001010123456789", seen.imsi);
        EXPECT_EQ("80F2", seen.apdu);
        EXPECT_EQ(5u, seen.len);
        EXPECT_EQ(block, seen.block);
        // Both forms put the same bytes on the wire for a block that is there.
        EXPECT_EQ(bytesOf([&](Parcel& p) { authRequest(p, "001010123456789", "80F2", 5, block); }),
                  recorder->lastRequest());
        EXPECT_EQ(static_cast<uint32_t>(IVSIMService::AUTH), recorder->lastCode());
    }
}

// With length 0 and no block, the first form sends 0. The byte array's -1 is read by the stub as
// 0xffffffff, a length no request can satisfy, so readInplace() yields NULL and the block is
// missing either way.
TEST_F(AuthTest, NullBlockShowsWhichFormWasChosen) {
    // Only a NULL block tells the forms apart: the byte array writes -1 for it.
    struct Case {
        const char* buildId;
        unsigned int expectedLen;
    };
    const Case cases[] = {
            {"", 0u},           {"7", 0u},          {"L", 0u},
            {"M", 0xffffffffu}, {"m", 0xffffffffu}, {"\x80", 0xffffffffu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buildId);
        property_set("ro.build.id", c.buildId);
        AuthCall seen;
        expectAuth(&seen);
        free(mProxy->auth("1", "2", 0, nullptr));
        EXPECT_EQ(c.expectedLen, seen.len);
        EXPECT_FALSE(seen.block.has_value());
    }
}

// Both calls use the same proxy: had it kept the first build id, the second call would again
// deliver length 0 instead of 0xffffffff.
TEST_F(AuthTest, BuildIdIsReadAtEveryCall) {
    AuthCall seen;
    property_set("ro.build.id", "L");
    expectAuth(&seen);
    free(mProxy->auth("1", "2", 0, nullptr));
    EXPECT_EQ(0u, seen.len);

    property_set("ro.build.id", "M");
    expectAuth(&seen);
    free(mProxy->auth("1", "2", 0, nullptr));
    EXPECT_EQ(0xffffffffu, seen.len);
}

TEST_F(AuthTest, TwoArgumentFormReachesTheServiceWithoutABlock) {
    // In the four-argument form this id would turn a missing block into length 0xffffffff, so the
    // 0 expected below shows that the property had no say.
    property_set("ro.build.id", "MMB29M");  // not consulted by this form
    sp<ScriptedBinder> recorder = recordRequests();
    AuthCall seen;
    expectAuth(&seen, "two");
    char* result = mProxy->auth("310260000000000", "00A40400");
    EXPECT_STREQ("two", result);
    free(result);
    EXPECT_EQ("310260000000000", seen.imsi);
    EXPECT_EQ("00A40400", seen.apdu);
    EXPECT_EQ(0u, seen.len);
    EXPECT_FALSE(seen.block.has_value());
    EXPECT_EQ(bytesOf([](Parcel& p) { authRequest(p, "310260000000000", "00A40400", 0, {}); }),
              recorder->lastRequest());
}

// The proxy writes no bytes for length 0, and onAuth() asks the parcel for a block only when the
// length is not 0.
TEST_F(AuthTest, ZeroLengthGivesANullBlockWhateverTheCallerPassed) {
    AuthCall seen;
    expectAuth(&seen);
    unsigned char junk[4] = {1, 2, 3, 4};
    free(mProxy->auth("1", "2", 0, junk));
    EXPECT_EQ(0u, seen.len);
    EXPECT_FALSE(seen.block.has_value());
}

TEST_F(AuthTest, ResultReachesTheClientAsAnEqualHeapString) {
    const std::string big(5000, 'r');
    for (const char* r : {"", "x", "0123456789abcdef", big.c_str()}) {
        // The trace shows the length, as the text itself can be 5000 characters long.
        SCOPED_TRACE(strlen(r));
        AuthCall seen;
        expectAuth(&seen, r);
        char* result = mProxy->auth("1", "2");
        // An empty result is not the same as none: it travels as length 0 and a NUL, and comes
        // back as a one-byte heap string.
        ASSERT_NE(nullptr, result);
        EXPECT_STREQ(r, result);
        free(result);
    }
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(AuthTest, NullResultIsLoggedAndLeavesTheReplyEmpty) {
    AuthCall seen;
    expectAuth(&seen, nullptr);
    // The parcels are built by hand here because the proxy keeps its reply to itself, and the size
    // of that reply is what matters.
    Parcel data, reply;
    authRequest(data, "1", "2", 0, {});
    EXPECT_THAT(transactLocal(IVSIMService::AUTH, data, &reply), IsStatus(NO_ERROR));
    EXPECT_EQ(0u, reply.dataSize());
    EXPECT_THAT(mLog.vsimLines(),
                ElementsAre(LogLine{ANDROID_LOG_ERROR, "IVSIMService", "Auth fail"}));

    // Through the proxy the empty reply holds no string to read, so the client sees NULL too.
    expectAuth(&seen, nullptr);
    EXPECT_EQ(nullptr, mProxy->auth("1", "2", 0, nullptr));
}

// Strings are padded to four bytes with their NUL included: one of 3 characters takes 4 bytes, one
// of 4 takes 8. A reader that forgot the NUL would leave the second case 4 bytes short and take
// padding for the next field. Lengths 0 to 17 cover each remainder several times.
TEST_F(AuthTest, StringsOfEveryLengthLeaveTheFieldsBehindThemIntact) {
    const std::vector<uint8_t> block = {9, 8, 7, 6, 5, 4, 3};
    for (size_t i = 0; i <= 17; ++i) {
        for (size_t a : {size_t(0), size_t(3), size_t(4), size_t(8), size_t(16), i}) {
            const std::string imsi(i, '1'), apdu(a, 'A');
            SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(a));
            AuthCall seen;
            expectAuth(&seen);
            std::vector<uint8_t> arg = block;
            free(mProxy->auth(imsi.c_str(), apdu.c_str(), arg.size(), arg.data()));
            EXPECT_EQ(imsi, seen.imsi);
            EXPECT_EQ(apdu, seen.apdu);
            EXPECT_EQ(block.size(), seen.len);
            EXPECT_EQ(block, seen.block);
        }
    }
}

// onAuth() passes the length on as sent and still calls the service, so an implementation must
// test the pointer before it trusts the length. Here -1 arrives as 4294967295 with NULL.
TEST_F(AuthTest, MissingOrShortBlockGivesTheAnnouncedLengthAndNoPointer) {
    struct Case {
        const char* name;
        int32_t len;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
            {"8 announced, request ends", 8, {}},
            {"8 announced, 4 there", 8, {1, 2, 3, 4}},
            {"top bit set", static_cast<int32_t>(0x80000010u), {1, 2, 3, 4}},
            {"all bits set", -1, {1, 2, 3, 4}},
            {"2 GiB", INT32_MAX, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthCall seen;
        expectAuth(&seen, "still called");
        Parcel data, reply;
        authRequest(data, "imsi", "apdu", c.len, c.bytes);
        EXPECT_THAT(transactLocal(IVSIMService::AUTH, data, &reply), IsStatus(NO_ERROR));
        EXPECT_EQ(static_cast<unsigned int>(c.len), seen.len);
        EXPECT_FALSE(seen.block.has_value());
        EXPECT_EQ("imsi", seen.imsi);
    }
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(AuthTest, RequestEndingAfterTheStringsGivesLengthZero) {
    // readInt32() at the end of the data reads 0: no block.
    AuthCall seen;
    expectAuth(&seen);
    Parcel data, reply;
    writeToken(data);
    writeSized(data, "imsi");
    writeSized(data, "apdu");
    EXPECT_THAT(transactLocal(IVSIMService::AUTH, data, &reply), IsStatus(NO_ERROR));
    EXPECT_EQ(0u, seen.len);
    EXPECT_FALSE(seen.block.has_value());
}

// Each row must fail in read_sized_string(), before auth() is reached. The handler still returns
// NO_ERROR; only the empty reply and the log line tell of the failure.
TEST_F(AuthTest, UnreadableStringsStopTheHandlerBeforeTheService) {
    struct Case {
        const char* name;
        void (*build)(Parcel&);
        const char* message;
    };
    const Case cases[] = {
            {"IMSI length -1",
             [](Parcel& p) {
                 // The fields behind the length are well formed, so the negative length alone
                 // causes the refusal.
                 writeToken(p);
                 p.writeInt32(-1);
                 writeSized(p, "apdu");
                 p.writeInt32(0);
             },
             "alloc imsi fail"},
            {"IMSI length 2 GiB",
             [](Parcel& p) {
                 writeToken(p);
                 p.writeInt32(INT32_MAX);
                 p.writeInt32(0);
             },
             "alloc imsi fail"},
            {"IMSI past the end",
             [](Parcel& p) {
                 // A length of 100 needs 101 bytes with the NUL, but "short" occupies only 8.
                 writeToken(p);
                 p.writeInt32(100);
                 p.writeCString("short");
             },
             "alloc imsi fail"},
            {"nothing behind the token", [](Parcel& p) { writeToken(p); }, "alloc imsi fail"},
            {"APDU length most negative",
             [](Parcel& p) {
                 // Refused while still signed, before the conversion to size_t could make it a
                 // huge positive number.
                 writeToken(p);
                 writeSized(p, "imsi");
                 p.writeInt32(INT32_MIN);
                 p.writeInt32(0);
             },
             "alloc apdu fail"},
            {"APDU past the end",
             [](Parcel& p) {
                 writeToken(p);
                 writeSized(p, "imsi");
                 p.writeInt32(4096);
                 p.writeInt32(0);
             },
             "alloc apdu fail"},
            {"APDU missing",
             [](Parcel& p) {
                 // The missing length reads as 0, which still needs one byte for the NUL. None is
                 // left, so this is not taken for an empty string.
                 writeToken(p);
                 writeSized(p, "imsi");
             },
             "alloc apdu fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row expects exactly one line, so those of earlier rows have to go first.
        mLog.clear();
        Parcel data, reply;
        c.build(data);
        EXPECT_THAT(transactLocal(IVSIMService::AUTH, data, &reply), IsStatus(NO_ERROR));
        EXPECT_EQ(0u, reply.dataSize());
        EXPECT_THAT(mLog.vsimLines(),
                    ElementsAre(LogLine{ANDROID_LOG_ERROR, "IVSIMService", c.message}));
    }
}

}  // namespace
}  // namespace test
}  // namespace android
