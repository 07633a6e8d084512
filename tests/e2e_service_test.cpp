// End to end: every operation of vsim-service in its own process, called from this process and
// from children at once, and what its callers get once it is killed.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <cutils/properties.h>

#include "SimLayout.h"
#include "e2e_fixture.h"
#include "support/OperationTable.h"

namespace android {
namespace e2e {
namespace {

using namespace android::example;

// Checks that work the same in this process and in a child, where a gtest assertion would not
// reach the parent: each failure is printed and counted.
struct Checks : test::ChildChecks {
    // Takes ownership of got and frees it, so a call's result can be passed straight in and must
    // not be used afterwards. NULL counts as a failure; free() accepts it.
    void expectString(char* got, const std::string& contains, const std::string& what) {
        expect(got != NULL && strstr(got, contains.c_str()) != NULL,
               what + ": got \"" + (got != NULL ? got : "(null)") + "\", want \"" + contains +
                       "\"");
        free(got);
    }
};

// Copies the bytes because a record is a plain byte block whose fields need not be aligned for a
// uint32_t; the value is read in the host's byte order.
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
    // Its IMSI is valid, so only the version can be at fault: 3 where sim_add_v1 takes 1. The next
    // block is the reverse, version 1 with an IMSI that is not all digits.
    std::vector<unsigned char> bad = exampleInfo(3, imsi1.c_str());
    c.expect(vsim->sim_add_v1(bad.data()) == ERR_SIM_INFO_INVALID, "v3 block sent as v1");
    std::vector<unsigned char> badImsi = exampleInfo(1, "12ab");
    c.expect(vsim->sim_add_v1(badImsi.data()) == BAD_VALUE, "IMSI that is not digits");
    // A lower bound, since other callers may add SIMs meanwhile: from 0 this caller alone reaches
    // 3, but beside three other children it may already read 12.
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
        // Eight bytes take in the terminating zero after the seven letters, so a longer name that
        // starts with Example fails.
        c.expect(memcmp(rec + kRecordSpn, "Example", 8) == 0, "record SPN");
        c.expect(u32(rec + kRecordActive) == 0, "not active yet");
        // The version 1 block was built without an APN, so there is none to compare. The
        // comparison stops at kRecordApnLen, so it stays within the field even if no zero ends it.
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
    // Only this caller uses its prefix, and it ran sim_op on this SIM once, so the count of
    // operations is exactly 1 even beside other callers.
    unsigned char* rec = vsim->sim_get(imsi2.c_str());
    // Another caller's sim_op may have made its own SIM the active one since.
    c.expect(rec != NULL && u32(rec + kRecordOps) == 1 && (!alone || u32(rec + kRecordActive) == 1),
             "sim_op shows in the record");
    free(rec);

    // Both forms of the block reach the service alike, and the two-argument form sends none.
    unsigned char block[5] = {1, 2, 3, 4, 5};
    // The two auth calls differ only in the build id, so equal replies show that it does not
    // change what the service receives.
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
    // The colon and space in the wanted text keep 17 or 107 bytes from passing as 7.
    c.expectString(vsim->enroll(7), ": 7 bytes", "enroll(7)");
    c.expect(vsim->enroll(-1) == NULL, "enroll(-1) fails");
    c.expectString(vsim->get_text(), "SIM(s), active IMSI", "get_text");
    return c.failures;
}

class ExampleServiceTest : public ServiceFixture {};

TEST_F(ExampleServiceTest, EveryOperationFromThisProcess) {
    startGranted();
    EXPECT_EQ(0, exerciseEveryOperation("0010100", true));
}

TEST_F(ExampleServiceTest, EveryOperationFromChildProcessesAtOnce) {
    startGranted();
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        // Gives 0010110 to 0010113, so the SIMs of the first child are 001011001 to 001011003 and
        // no two children share one.
        const std::string prefix = "00101" + std::to_string(10 + i);
        children.push_back(
                startChild([prefix] { return exerciseEveryOperation(prefix.c_str(), false); }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, waitChild(pid));
    // Each child stored three SIMs.
    sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("vsim"));
    // Exact here, where a child could check only a lower bound, because every child has ended: 4 *
    // 3 = 12.
    EXPECT_EQ(12, vsim->get_value());
}

TEST_F(ExampleServiceTest, KilledServiceGivesDeadObjectAndFailureResults) {
    startGranted();
    sp<IBinder> binder = serviceBinder("vsim");
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);
    ASSERT_THAT(binder->pingBinder(), IsStatus(NO_ERROR));
    std::vector<unsigned char> info = exampleInfo(1, "00101");
    // Stored so that sim_op on 00101 has a SIM to find: its failure after the kill then comes from
    // the dead service, not from a missing record.
    ASSERT_EQ(0, vsim->sim_add_v1(info.data()));

    mService->kill();
    // Sent by hand to see the raw status and that the reply stays empty; the loop below checks
    // what the interface's own methods make of the same failure.
    Parcel data, reply;
    data.writeInterfaceToken(IVSIMService::descriptor);
    EXPECT_THAT(binder->transact(IVSIMService::GET_VALUE, data, &reply), IsStatus(DEAD_OBJECT));
    EXPECT_EQ(0u, reply.dataSize());
    EXPECT_FALSE(binder->isBinderAlive());
    for (const test::Operation& op : test::kOperations) {
        SCOPED_TRACE(op.name);
        op.expectFailed(*vsim, DEAD_OBJECT);
    }
    EXPECT_TRUE(defaultServiceManager()->checkService(String16("vsim")) == NULL);

    // A child holding the same reference learns it too.
    EXPECT_EQ(0, runInChild([vsim] { return vsim->sim_op("00101") == DEAD_OBJECT ? 0 : 1; }));
}

}  // namespace
}  // namespace e2e
}  // namespace android
