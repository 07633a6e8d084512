// End to end: vsim-service in its own process, called from this process and from children.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <cutils/properties.h>

#include "SimLayout.h"
#include "e2e_support.h"
#include "host/transport/WireFormat.h"

namespace android {
namespace e2e {
namespace {

using namespace android::example;

// Checks that work the same in this process and in a child, where a gtest assertion would not
// reach the parent: each failure is printed and counted.
struct Checks {
    int failures = 0;
    void expect(bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        fprintf(stderr, "check failed (pid %d): %s\n", static_cast<int>(getpid()), what.c_str());
    }
    void expectString(char* got, const std::string& contains, const std::string& what) {
        expect(got != NULL && strstr(got, contains.c_str()) != NULL,
               what + ": got \"" + (got != NULL ? got : "(null)") + "\", want \"" + contains +
                       "\"");
        free(got);
    }
};

uint32_t u32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Every operation of the interface, with a distinct IMSI prefix so that callers do not meet.
int exerciseEveryOperation(const char* prefix, bool alone) {
    Checks c;
    sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("vsim"));
    c.expect(vsim != NULL, "service found");
    if (vsim == NULL) return 1;
    const std::string imsi1 = std::string(prefix) + "01";
    const std::string imsi2 = std::string(prefix) + "02";
    const std::string imsi3 = std::string(prefix) + "03";
    const int before = vsim->get_value();

    std::vector<unsigned char> v1 = exampleInfo(1, imsi1.c_str());
    std::vector<unsigned char> v2 = exampleInfo(2, imsi2.c_str(), "internet.example");
    std::vector<unsigned char> v3 = exampleInfo(3, imsi3.c_str(), "ims.example");
    c.expect(vsim->sim_add_v1(v1.data()) == 0, "sim_add_v1");
    c.expect(vsim->sim_add_v2(v2.data()) == 0, "sim_add_v2");
    c.expect(vsim->sim_add_v3(v3.data()) == 0, "sim_add_v3");
    std::vector<unsigned char> bad = exampleInfo(3, imsi1.c_str());
    c.expect(vsim->sim_add_v1(bad.data()) == ERR_SIM_INFO_INVALID, "v3 block sent as v1");
    std::vector<unsigned char> badImsi = exampleInfo(1, "12ab");
    c.expect(vsim->sim_add_v1(badImsi.data()) == BAD_VALUE, "IMSI that is not digits");
    c.expect(vsim->get_value() >= before + 3, "get_value counts the SIMs");

    struct Record {
        const std::string& imsi;
        uint32_t version;
        size_t size;
        const char* apn;
    } records[] = {{imsi1, 1, SIM_RECORD_V1_SIZE, ""},
                   {imsi2, 2, SIM_RECORD_V2_SIZE, "internet.example"},
                   {imsi3, 3, SIM_RECORD_V2_SIZE, "ims.example"}};
    for (const Record& r : records) {
        unsigned char* rec = vsim->sim_get(r.imsi.c_str());
        c.expect(rec != NULL, "sim_get " + r.imsi);
        if (rec == NULL) continue;
        c.expect(u32(rec) == r.version, "record version of " + r.imsi);
        c.expect(std::string(reinterpret_cast<char*>(rec + kRecordImsi)) == r.imsi, "record IMSI");
        c.expect(memcmp(rec + kRecordSpn, "Example", 8) == 0, "record SPN");
        c.expect(u32(rec + kRecordActive) == 0, "not active yet");
        if (r.version != 1) {
            c.expect(strncmp(reinterpret_cast<char*>(rec + kRecordApn), r.apn, kRecordApnLen) == 0,
                     "record APN");
        }
        free(rec);
    }
    c.expect(vsim->sim_get((std::string(prefix) + "99").c_str()) == NULL, "missing record");

    c.expect(vsim->sim_op(imsi2.c_str()) == 0, "sim_op");
    c.expect(vsim->sim_op((std::string(prefix) + "99").c_str()) == NAME_NOT_FOUND,
             "sim_op missing");
    unsigned char* rec = vsim->sim_get(imsi2.c_str());
    // Another caller's sim_op may have made its own SIM the active one since.
    c.expect(rec != NULL && u32(rec + kRecordOps) == 1 && (!alone || u32(rec + kRecordActive) == 1),
             "sim_op shows in the record");
    free(rec);

    // Both forms of the block reach the service alike, and the two-argument form sends none.
    unsigned char block[5] = {1, 2, 3, 4, 5};
    property_set("ro.build.id", "LMY48");
    char* old = vsim->auth(imsi1.c_str(), "00A40004", sizeof(block), block);
    property_set("ro.build.id", "MRA58K");
    char* now = vsim->auth(imsi1.c_str(), "00A40004", sizeof(block), block);
    c.expect(old != NULL && now != NULL && strcmp(old, now) == 0, "both block forms alike");
    c.expectString(old, "block=5 bytes", "auth with a block");
    free(now);
    c.expectString(vsim->auth(imsi1.c_str(), "00A40004"), "block=0 bytes", "auth without block");
    c.expect(vsim->auth((std::string(prefix) + "99").c_str(), "00") == NULL, "auth unknown IMSI");

    c.expectString(vsim->enroll(), "1024 bytes", "enroll()");
    c.expectString(vsim->enroll(7), ": 7 bytes", "enroll(7)");
    c.expect(vsim->enroll(-1) == NULL, "enroll(-1) fails");
    c.expectString(vsim->get_text(), "SIM(s), active IMSI", "get_text");
    return c.failures;
}

class ServiceTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& options, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {vsimServicePath()};
        argv.insert(argv.end(), options.begin(), options.end());
        mService.reset(new ServiceProcess(argv, "vsim", env));
        ASSERT_TRUE(mService->waitReady()) << mService->log();
    }
    void startGranted(const std::vector<std::string>& env = {}) {
        start({"--grant", std::to_string(getuid())}, env);
    }

    BinderDir mDir;
    std::unique_ptr<ServiceProcess> mService;
};

TEST_F(ServiceTest, EveryOperationFromThisProcess) {
    startGranted();
    EXPECT_EQ(0, exerciseEveryOperation("0010100", true));
}

TEST_F(ServiceTest, EveryOperationFromChildProcessesAtOnce) {
    startGranted();
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const std::string prefix = "00101" + std::to_string(10 + i);
        children.push_back(
                startChild([prefix] { return exerciseEveryOperation(prefix.c_str(), false); }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, waitChild(pid));
    // Each child stored three SIMs.
    sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("vsim"));
    EXPECT_EQ(12, vsim->get_value());
}

TEST_F(ServiceTest, ServiceListsUnderItsName) {
    startGranted();
    Vector<String16> names = defaultServiceManager()->listServices();
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(names[0] == String16("vsim"));
    EXPECT_TRUE(defaultServiceManager()->checkService(String16("other")) == NULL);
    EXPECT_TRUE(defaultServiceManager()->checkService(String16("../vsim")) == NULL);
}

TEST_F(ServiceTest, CallerWithoutTheGrantIsRefusedByItsRealUid) {
    start({"--grant", std::to_string(getuid() + 1)});
    sp<IBinder> binder = serviceBinder("vsim");
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);
    EXPECT_EQ(PERMISSION_DENIED, vsim->sim_op("001"));
    EXPECT_TRUE(vsim->get_text() == NULL);
    {
        // What this process claims about itself does not reach the service.
        host::CallingIdentity claim(getuid() + 1, getpid());
        EXPECT_EQ(PERMISSION_DENIED, vsim->sim_op("001"));
    }
    pid_t child = startChild([] {
        sp<IVSIMService> v = IVSIMService::asInterface(serviceBinder("vsim"));
        return v->sim_op("001") == PERMISSION_DENIED ? 0 : 1;
    });
    const int childStatus = waitChild(child);
    EXPECT_EQ(0, childStatus);

    // The service logged the sender that the kernel reported, the child by its own pid.
    const std::string log = mService->log();
    for (pid_t pid : {getpid(), child}) {
        const std::string line =
                "Permission Denial: can't use the VSIM Service uid=" + std::to_string(getuid()) +
                " pid=" + std::to_string(pid);
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
}

TEST_F(ServiceTest, PermissionFollowsTheUidOfAChildThatSwitchedUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a child as another uid";
    const uid_t nobody = nobodyUid();
    start({"--grant", std::to_string(nobody)});
    sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("vsim"));
    EXPECT_EQ(PERMISSION_DENIED, vsim->sim_op("001"));  // root holds no grant

    auto call = [] {
        sp<IVSIMService> v = IVSIMService::asInterface(serviceBinder("vsim"));
        if (v == NULL) return 10;
        const int st = v->sim_op("001");
        return st == NAME_NOT_FOUND ? 0 : st == PERMISSION_DENIED ? 1 : 11;
    };
    EXPECT_EQ(0, runInChild(call, nobody));
    EXPECT_EQ(1, runInChild(call, nobody - 1));
    // A binder taken before the switch still speaks for whoever calls through it now.
    sp<IBinder> held = serviceBinder("vsim");
    EXPECT_EQ(0, runInChild(
                         [held] {
                             sp<IVSIMService> v = IVSIMService::asInterface(held);
                             return v->sim_op("001") == NAME_NOT_FOUND ? 0 : 1;
                         },
                         nobody));
}

TEST_F(ServiceTest, KilledServiceGivesDeadObjectAndNullResults) {
    startGranted();
    sp<IBinder> binder = serviceBinder("vsim");
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);
    ASSERT_EQ(NO_ERROR, binder->pingBinder());
    std::vector<unsigned char> info = exampleInfo(1, "00101");
    ASSERT_EQ(0, vsim->sim_add_v1(info.data()));

    mService->kill();
    Parcel data, reply;
    data.writeInterfaceToken(IVSIMService::descriptor);
    EXPECT_EQ(DEAD_OBJECT, binder->transact(IVSIMService::GET_VALUE, data, &reply));
    EXPECT_EQ(0u, reply.dataSize());
    EXPECT_FALSE(binder->isBinderAlive());
    EXPECT_EQ(DEAD_OBJECT, vsim->sim_op("00101"));
    EXPECT_EQ(DEAD_OBJECT, vsim->sim_add_v1(info.data()));
    EXPECT_EQ(0, vsim->get_value());
    EXPECT_TRUE(vsim->get_text() == NULL);
    EXPECT_TRUE(vsim->sim_get("00101") == NULL);
    EXPECT_TRUE(vsim->auth("00101", "00") == NULL);
    EXPECT_TRUE(defaultServiceManager()->checkService(String16("vsim")) == NULL);

    // A child holding the same reference learns it too.
    EXPECT_EQ(0, runInChild([vsim] { return vsim->sim_op("00101") == DEAD_OBJECT ? 0 : 1; }));
}

TEST_F(ServiceTest, GetServiceWaitsForAServiceThatStartsLate) {
    setenv("VSIM_BINDER_WAIT_MS", "20000", 1);
    pid_t waiter = startChild([] {
        sp<IBinder> b = defaultServiceManager()->getService(String16("vsim"));
        return b != NULL && b->pingBinder() == NO_ERROR ? 0 : 1;
    });
    startGranted();
    EXPECT_EQ(0, waitChild(waiter));

    setenv("VSIM_BINDER_WAIT_MS", "100", 1);
    EXPECT_TRUE(defaultServiceManager()->getService(String16("absent")) == NULL);
    unsetenv("VSIM_BINDER_WAIT_MS");
}

TEST_F(ServiceTest, SecondServiceCannotTakeALiveName) {
    startGranted();
    const std::string path = vsimServicePath();
    EXPECT_EQ(1, runInChild([&] {
                  execl(path.c_str(), path.c_str(), static_cast<char*>(NULL));
                  return 127;
              }));
    EXPECT_EQ(NO_ERROR, serviceBinder("vsim")->pingBinder());
}

// Frames that no proxy sends: each closes its own connection, and the service serves on.
TEST_F(ServiceTest, MalformedFramesCloseOnlyTheirConnection) {
    startGranted({"VSIM_BINDER_MAX_TRANSACTION=4096"});
    auto header = [](uint32_t magic, uint32_t type, uint32_t flags, uint32_t size) {
        uint8_t h[host::kFrameHeaderSize];
        host::encodeFrameHeader(host::FrameHeader{magic, type, 2, flags, size}, h);
        return std::vector<uint8_t>(h, h + sizeof(h));
    };
    const uint32_t M = host::kFrameMagic;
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
        const int fd = rawConnect(mDir.socket("vsim"));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()),
                  send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
        shutdown(fd, SHUT_WR);
        std::vector<uint8_t> answer;
        EXPECT_TRUE(readUntilClosed(fd, &answer));
        close(fd);
        if (c.refusedBySize) {
            // Told why before the hang-up.
            host::FrameHeader h;
            ASSERT_EQ(NO_ERROR, host::parseFrameHeader(answer.data(), answer.size(), 0, &h));
            EXPECT_EQ(static_cast<uint32_t>(host::FRAME_REPLY), h.type);
            EXPECT_EQ(FAILED_TRANSACTION, static_cast<status_t>(h.code));
        } else {
            EXPECT_TRUE(answer.empty());
        }
        EXPECT_EQ(NO_ERROR, binder->pingBinder());
    }
    EXPECT_NE(std::string::npos, mService->log().find("garbage frame")) << mService->log();
    EXPECT_NE(std::string::npos, mService->log().find("truncated frame")) << mService->log();
}

TEST_F(ServiceTest, OversizedTransactionsAreRefusedOnBothSides) {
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
    EXPECT_EQ(FAILED_TRANSACTION, authWithBlock(8192));
    EXPECT_EQ(NO_ERROR, binder->pingBinder());
    EXPECT_TRUE(binder->isBinderAlive());

    // Above this process's limit: refused before anything is sent.
    setenv("VSIM_BINDER_MAX_TRANSACTION", "256", 1);
    EXPECT_EQ(FAILED_TRANSACTION, authWithBlock(1024));
    // A reply above this process's limit is refused as it arrives.
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);
    std::vector<unsigned char> info = exampleInfo(1, "00101");
    unsetenv("VSIM_BINDER_MAX_TRANSACTION");
    ASSERT_EQ(0, vsim->sim_add_v1(info.data()));
    setenv("VSIM_BINDER_MAX_TRANSACTION", "256", 1);
    Parcel data, reply;
    data.writeInterfaceToken(IVSIMService::descriptor);
    data.writeInt32(5);
    data.writeCString("00101");
    EXPECT_EQ(FAILED_TRANSACTION, binder->transact(IVSIMService::SIM_GET, data, &reply));
    EXPECT_EQ(0u, reply.dataSize());
    unsetenv("VSIM_BINDER_MAX_TRANSACTION");
    unsigned char* record = vsim->sim_get("00101");
    EXPECT_TRUE(record != NULL);
    free(record);
}

TEST_F(ServiceTest, CommandExitStatusTellsWhatHappened) {
    startGranted();
    const std::string info = mDir.path() + "/info-v2.bin";
    {
        std::vector<unsigned char> v2 = exampleInfo(2, "00101");
        FILE* f = fopen(info.c_str(), "wb");
        ASSERT_TRUE(f != NULL);
        fwrite(v2.data(), 1, v2.size(), f);
        fclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
            {{"value"}, 0},
            {{"add", "v2", info}, 0},
            {{"get", "00101"}, 0},
            {{"--property", "ro.build.id=MRA58K", "auth", "00101", "00", "--block", "0a0b"}, 0},
            {{"op", "00199"}, 1},
            {{"get", "00199"}, 1},
            {{"add", "v1", info}, 2},
            {{"auth", "00101", "00", "--block", "abc"}, 2},
            {{"frobnicate"}, 2},
            {{"--service", "absent", "value"}, 3},
    };
    setenv("VSIM_BINDER_WAIT_MS", "100", 1);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        EXPECT_EQ(c.status, runInChild([&] {
                      const int devnull = open("/dev/null", O_WRONLY);
                      dup2(devnull, 1);
                      dup2(devnull, 2);
                      std::vector<char*> argv = {const_cast<char*>(VSIM_CLI_PATH)};
                      for (const std::string& a : c.args)
                          argv.push_back(const_cast<char*>(a.c_str()));
                      argv.push_back(NULL);
                      execv(argv[0], argv.data());
                      return 127;
                  }));
    }
    unsetenv("VSIM_BINDER_WAIT_MS");
}

}  // namespace
}  // namespace e2e
}  // namespace android
