// Writes the fuzzers' seed corpora: one valid input of every transaction for each target, made by
// running the real proxy against the real stub and recording what crosses between them, plus the
// inputs that once found faults. Usage: make_seeds DIR; writes DIR/<target>/<name>.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/Parcel.h>
#include <cutils/properties.h>
#include <vsim/IVSIMService.h>

#include "FuzzFormat.h"
#include "host/sockets/WireFormat.h"
#include "support/NullVSIMService.h"
#include "support/ParcelBytes.h"
#include "support/ScriptedBinder.h"
#include "support/SilentLog.h"
#include "support/WireFrames.h"

using namespace android;
using namespace android::fuzz;

namespace {

std::string sOutDir;

void writeSeed(const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string dir = sOutDir + "/" + target;
    mkdir(sOutDir.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == NULL || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "make_seeds: cannot write %s: %s\n", path.c_str(), strerror(errno));
        exit(1);
    }
}

// A parcel input: the data, then reads that walk it the way both ends do.
std::vector<uint8_t> parcelInput(const std::vector<uint8_t>& data, bool request) {
    Output o;
    o.u16(static_cast<uint16_t>(data.size())).bytes(data);
    if (request) o.u8(kPEnforceInterface).u8(1);
    o.u8(kPReadInt32).u8(kPReadCString).u8(kPReadInt32).u8(kPReadInplace).u32(4);
    o.u8(kPSetDataPosition).u16(0).u8(kPReadString16Inplace).u8(kPReadInt64);
    return o.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    sOutDir = argv[1];
    test::silenceLog();
    host::grantPermission(String16(VSIM_PERMISSION), getuid());

    // Typical answers, so that every reply holds its result fields; a binder between the proxy
    // and the stub keeps the last request and reply.
    sp<test::NullVSIMService> service = new test::NullVSIMService;
    sp<test::ScriptedBinder> recorder = new test::ScriptedBinder(service);
    sp<IVSIMService> proxy = IVSIMService::asInterface(recorder);

    std::vector<unsigned char> info1(SIM_INFO_V1_SIZE, 0x11), info2(SIM_INFO_V2_SIZE, 0x22),
            info3(SIM_INFO_V3_SIZE, 0x33);
    const uint32_t v1 = 1, v2 = 2, v3 = 3;
    memcpy(info1.data(), &v1, 4);
    memcpy(info2.data(), &v2, 4);
    memcpy(info3.data(), &v3, 4);
    unsigned char block[5] = {1, 2, 3, 4, 5};

    struct Call {
        const char* name;
        ProxyOperation op;
        char buildId;
        RecordResult record;
        std::function<void()> run;
    };
    const Call calls[] = {
            {"auth2", kOpAuth2, 0, kRecordNull,
             [&] { free(proxy->auth("001010123456789", "00A4")); }},
            {"auth4-int32", kOpAuth4, 'L', kRecordNull,
             [&] { free(proxy->auth("001010123456789", "00A4", 5, block)); }},
            {"auth4-bytearray", kOpAuth4, 'M', kRecordNull,
             [&] { free(proxy->auth("001010123456789", "00A4", 5, block)); }},
            {"enroll-default", kOpEnrollDefault, 0, kRecordNull, [&] { free(proxy->enroll()); }},
            {"enroll", kOpEnroll, 0, kRecordNull, [&] { free(proxy->enroll(7)); }},
            {"get-value", kOpGetValue, 0, kRecordNull, [&] { proxy->get_value(); }},
            {"sim-add-v1", kOpSimAddV1, 0, kRecordNull, [&] { proxy->sim_add_v1(info1.data()); }},
            {"sim-add-v2", kOpSimAddV2, 0, kRecordNull, [&] { proxy->sim_add_v2(info2.data()); }},
            {"sim-add-v3", kOpSimAddV3, 0, kRecordNull, [&] { proxy->sim_add_v3(info3.data()); }},
            {"sim-op", kOpSimOp, 0, kRecordNull, [&] { proxy->sim_op("001010123456789"); }},
            {"sim-get-v1", kOpSimGet, 0, kRecordV1,
             [&] {
                 service->mRecordVersion = 1;
                 free(proxy->sim_get("001010123456789"));
             }},
            {"sim-get-v2", kOpSimGet, 0, kRecordV2,
             [&] {
                 service->mRecordVersion = 2;
                 free(proxy->sim_get("001010123456789"));
             }},
            {"get-text", kOpGetText, 0, kRecordNull, [&] { free(proxy->get_text()); }},
    };

    for (const Call& c : calls) {
        const char buildId[2] = {c.buildId, 0};
        property_set("ro.build.id", buildId);
        c.run();

        Output stub;
        stub.u8(static_cast<uint8_t>(recorder->lastCode()))  // codes 0 to 8 select themselves
                .u8(kCallerGranted)
                .u8(kStringShort)
                .u8(c.record)
                .u32(0)
                .u32(0)
                .bytes(recorder->lastRequest());
        writeSeed("stub", c.name, stub.data());

        Output peer;
        peer.u8(c.op)
                .u8(static_cast<uint8_t>(c.buildId))
                .u32(NO_ERROR)
                .u8(kReplyFill)
                .text("001010123456789")
                .text("00A4")
                .u8(sizeof(block))
                .bytes(block, sizeof(block))
                .u32(7)
                .u32(c.op == kOpSimAddV1 ? 1 : 2)
                .bytes(recorder->lastReply());
        writeSeed("proxy", c.name, peer.data());

        // A transaction and its reply, one after the other, under the default limit: all at once
        // as a service reads them, and in chunks of 7 bytes as a client does.
        const std::vector<uint8_t> request =
                test::transactionFrame(recorder->lastCode(), 0, recorder->lastRequest(), 7);
        const std::vector<uint8_t> reply = test::replyFrame(NO_ERROR, recorder->lastReply(), 7);
        Output frames;
        frames.u8(4 | 3).u8(0).bytes(request).bytes(reply);  // as a service reads them
        writeSeed("frame", c.name, frames.data());
        Output chunked;
        chunked.u8(3).u8(7).bytes(reply);
        writeSeed("frame", std::string(c.name) + "-chunked-reply", chunked.data());

        writeSeed("parcel", std::string(c.name) + "-request",
                  parcelInput(recorder->lastRequest(), true));
        writeSeed("parcel", std::string(c.name) + "-reply",
                  parcelInput(recorder->lastReply(), false));
    }

    // The platform's own codes, with a valid token, and a caller without the permission.
    Parcel token;
    token.writeInterfaceToken(IVSIMService::descriptor);
    Output iface;
    iface.u8(9)
            .u8(kCallerGranted | kCallerViaTransact)
            .u8(0)
            .u8(0)
            .u32(0)
            .u32(0)
            .bytes(test::contentOf(token));
    writeSeed("stub", "interface-transaction", iface.data());
    Output refused;
    refused.u8(IVSIMService::GET_VALUE)
            .u8(0)
            .u8(0)
            .u8(0)
            .u32(0)
            .u32(0)
            .bytes(test::contentOf(token));
    writeSeed("stub", "refused", refused.data());

    // Inputs that once found faults, kept so that every run checks them again.
    {
        // A last string without padding moved the position, and dataSize(), past the data.
        const uint8_t raw[] = {1, 0, 0, 0, 'h', 'i', 0};
        Output o;
        o.u16(sizeof(raw)).bytes(raw, sizeof(raw)).u8(kPReadInt32).u8(kPReadCString);
        writeSeed("parcel", "regression-unpadded-last-string", o.data());
    }
    {
        // Shrinking the data to an odd size left the position odd, and a String16 read there
        // dereferenced a misaligned char16_t.
        Output o;
        o.u16(1).u8(19).u8(kPSetDataSize).u16(0xecec).u8(kPReadString16);
        o.u8(kPSetDataSize).u16(19).u8(kPSetDataSize).u16(0xecec).u8(kPReadString16);
        writeSeed("parcel", "regression-odd-string16", o.data());
    }
    {
        // The calls services use, and a position past the data.
        const uint8_t fat[] = {0x80, 0xff, 0xff, 0xff, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Output o;
        o.u16(sizeof(fat)).bytes(fat, sizeof(fat)).u8(kPReadExceptionCode).u8(kPFreeData);
        o.u8(kPWriteString8).text("abc").u8(kPWriteNoException).u8(kPWriteStrongBinder).u8(1);
        o.u8(kPWriteStrongBinder).u8(0).u8(kPSetDataPosition).u16(0).u8(kPReadString8);
        o.u8(kPReadExceptionCode).u8(kPReadStrongBinder).u8(kPReadStrongBinder);
        o.u8(kPAppendFrom).u16(0).u16(64).u8(0).u8(kPSetDataPosition).u16(100).u8(kPReadCString);
        writeSeed("parcel", "device-calls", o.data());
    }
    {
        // A reply announced at the whole receive buffer is within the limit but cannot fit with
        // what the driver keeps of it: refused at its header, as the check allows.
        Output o;
        o.u8(3).u8(0).bytes(test::frameHeader(test::kWireMagic, test::kWireReply, NO_ERROR, 0,
                                              static_cast<uint32_t>(host::kReceiveBufferSize)));
        writeSeed("frame", "regression-reply-of-the-whole-buffer", o.data());
    }
    return 0;
}
