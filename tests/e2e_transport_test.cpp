// End to end: the host transport under what no proxy sends (malformed frames, transactions above
// either side's limit, several frames in one write) against vsim-service.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"
#include "support/ParcelBytes.h"
#include "support/WireFrames.h"

namespace android {
namespace e2e {
namespace {

class TransportTest : public ServiceFixture {};

// Frames that no proxy sends: each closes its own connection, and the service serves on.
TEST_F(TransportTest, MalformedFramesCloseOnlyTheirConnection) {
    SKIP_ON_DRIVER("frames");
    startGranted({"VSIM_BINDER_MAX_TRANSACTION=4096"});
    auto header = [](uint32_t magic, uint32_t type, uint32_t flags, uint32_t size) {
        return test::frameHeader(magic, type, 2, flags, size);
    };
    const uint32_t M = test::kWireMagic;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool refusedBySize;
    };
    std::vector<uint8_t> garbage(64);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    const Case cases[] = {
            {"garbage", garbage, false},
            {"wrong magic", header(M ^ 1, 1, 0, 0), false},
            {"a reply sent to a service", header(M, 2, 0, 0), false},
            {"unknown type", header(M, 9, 0, 0), false},
            {"unknown flags", header(M, 1, 0x10, 0), false},
            {"half a header", std::vector<uint8_t>(10, 0x56), false},
            {"payload cut short", header(M, 1, 0, 100), false},
            {"above the service's limit", header(M, 1, 0, 4097), true},
            {"size field of 4 GiB", header(M, 1, 0, 0xffffffffu), true},
    };
    sp<IBinder> binder = serviceBinder("vsim");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = test::connectUnix(mDir.socket("vsim"));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::readGreeting(fd));
        ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()),
                  send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
        shutdown(fd, SHUT_WR);
        std::vector<uint8_t> answer;
        EXPECT_TRUE(readUntilClosed(fd, &answer));
        close(fd);
        if (c.refusedBySize) {
            // Told why before the hang-up.
            test::WireFrame h;
            ASSERT_THAT(test::parseHeader(answer.data(), answer.size(), 0, &h), IsStatus(NO_ERROR));
            EXPECT_EQ(test::kWireReply, h.type);
            EXPECT_THAT(static_cast<status_t>(h.code), IsStatus(FAILED_TRANSACTION));
        } else {
            EXPECT_TRUE(answer.empty());
        }
        EXPECT_THAT(binder->pingBinder(), IsStatus(NO_ERROR));
    }
    // A reason may be logged just after its connection closed.
    for (const char* reason : {"garbage frame", "truncated frame"}) {
        EXPECT_TRUE(eventually([&] { return mService->log().find(reason) != std::string::npos; }))
                << reason << " in:\n"
                << mService->log();
    }
}

TEST_F(TransportTest, OversizedTransactionsAreRefusedOnBothSides) {
    SKIP_ON_DRIVER("VSIM_BINDER_MAX_TRANSACTION, the socket transport's limit for tests");
    startGranted({"VSIM_BINDER_MAX_TRANSACTION=4096"});
    sp<IBinder> binder = serviceBinder("vsim");
    auto authWithBlock = [&](size_t size) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::descriptor);
        std::vector<uint8_t> block(size, 0x5a);
        data.writeInt32(static_cast<int32_t>(block.size()));
        data.write(block.data(), block.size());
        return binder->transact(IVSIMService::AUTH, data, &reply);
    };
    // Above the service's limit: the service refuses it, and the reference stays usable.
    EXPECT_THAT(authWithBlock(8192), IsStatus(FAILED_TRANSACTION));
    EXPECT_THAT(binder->pingBinder(), IsStatus(NO_ERROR));
    EXPECT_TRUE(binder->isBinderAlive());

    // Above this process's limit: refused before anything is sent.
    setenv("VSIM_BINDER_MAX_TRANSACTION", "256", 1);
    host::reloadSettings();
    EXPECT_THAT(authWithBlock(1024), IsStatus(FAILED_TRANSACTION));
    // A reply above this process's limit is refused as it arrives.
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);
    std::vector<unsigned char> info = exampleInfo(1, "00101");
    unsetenv("VSIM_BINDER_MAX_TRANSACTION");
    host::reloadSettings();
    ASSERT_EQ(0, vsim->sim_add_v1(info.data()));
    setenv("VSIM_BINDER_MAX_TRANSACTION", "256", 1);
    host::reloadSettings();
    Parcel data, reply;
    data.writeInterfaceToken(IVSIMService::descriptor);
    data.writeInt32(5);
    data.writeCString("00101");
    EXPECT_THAT(binder->transact(IVSIMService::SIM_GET, data, &reply),
                IsStatus(FAILED_TRANSACTION));
    EXPECT_EQ(0u, reply.dataSize());
    unsetenv("VSIM_BINDER_MAX_TRANSACTION");
    host::reloadSettings();
    unsigned char* record = vsim->sim_get("00101");
    EXPECT_TRUE(record != NULL);
    free(record);
}

// Frames that arrive together on one connection, as one-way calls may, are each served, in order.
TEST_F(TransportTest, FramesSentInOneWriteAreEachServedInOrder) {
    SKIP_ON_DRIVER("frames");
    startGranted();

    // Two one-way pings, then a text query and a ping that want replies, in one write.
    Parcel getText;
    getText.writeInterfaceToken(IVSIMService::descriptor);
    const std::vector<uint8_t> frames[] = {
            test::transactionFrame(IBinder::PING_TRANSACTION, IBinder::FLAG_ONEWAY),
            test::transactionFrame(IBinder::PING_TRANSACTION, IBinder::FLAG_ONEWAY),
            test::transactionFrame(IVSIMService::GET_TEXT, 0, test::contentOf(getText)),
            test::transactionFrame(IBinder::PING_TRANSACTION, 0),
    };
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const int fd = test::connectUnix(mDir.socket("vsim"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::readGreeting(fd));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    shutdown(fd, SHUT_WR);
    std::vector<uint8_t> answer;
    EXPECT_TRUE(readUntilClosed(fd, &answer));
    close(fd);

    // Four answers: that each one-way ping was taken (no payload), the text as a sized string,
    // then the ping's status.
    std::vector<test::WireFrame> received;
    ASSERT_TRUE(test::splitFrames(answer, 1 << 20, &received)) << mService->log();
    std::vector<std::unique_ptr<Parcel>> replies;
    for (const test::WireFrame& f : received) {
        EXPECT_EQ(test::kWireReply, f.type);
        EXPECT_THAT(static_cast<status_t>(f.code), IsStatus(NO_ERROR)) << mService->log();
        replies.emplace_back(new Parcel);
        replies.back()->setData(f.payload.data(), f.payload.size());
    }
    ASSERT_EQ(4u, replies.size()) << mService->log();
    EXPECT_EQ(0u, replies[0]->dataSize());
    EXPECT_EQ(0u, replies[1]->dataSize());
    const int32_t len = replies[2]->readInt32();
    const char* const text = replies[2]->readCString();
    ASSERT_TRUE(text != nullptr);
    EXPECT_EQ(static_cast<size_t>(len), strlen(text));
    EXPECT_NE(nullptr, strstr(text, "SIM(s)")) << text;
    EXPECT_EQ(4u, replies[3]->dataSize());
    EXPECT_THAT(replies[3]->readInt32(), IsStatus(NO_ERROR));
}

}  // namespace
}  // namespace e2e
}  // namespace android
