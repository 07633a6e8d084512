/*
 * The client-side proxy. Private to the library: clients reach it only through the IVSIMService
 * that asInterface() returns. None of its operations is exported: they are defined in the class,
 * as the platform's own proxies are, and the library is built with -fvisibility-inlines-hidden,
 * which hides inline functions even of an exported class. The class itself carries VSIM_EXPORT,
 * so its virtual table and the table its constructors use (VTT) are exported, as weak symbols;
 * the exports test lists exactly these.
 */
#ifndef VSIM_BPVSIMSERVICE_H
#define VSIM_BPVSIMSERVICE_H

#include <string.h>

#include <cutils/properties.h>
#include <vsim/IVSIMService.h>

#include "Wire.h"

namespace android {

class VSIM_EXPORT BpVSIMService : public BpInterface<IVSIMService> {
public:
    explicit BpVSIMService(const sp<IBinder>& impl) : BpInterface<IVSIMService>(impl) {}

    virtual char* auth(const char* imsi, const char* apdu) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        write_sized_string(data, imsi);
        write_sized_string(data, apdu);
        data.writeInt32(0);  // no block, whatever "ro.build.id" holds
        remote()->transact(AUTH, data, &reply, 0);
        return read_string_result(reply);
    }

    virtual char* auth(const char* imsi, const char* apdu, unsigned int len, unsigned char* block) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        write_sized_string(data, imsi);
        write_sized_string(data, apdu);

        // The first byte of the build id picks the block's form: up to 'L' (0x4C; digits, an
        // empty id and the capitals A to L among them) a length and the bytes, above it one byte
        // array. Read at every call, as a property may change.
        const unsigned char kLastLengthAndBytes = 'L';
        char buildId[PROPERTY_VALUE_MAX];
        memset(buildId, 0, sizeof(buildId));
        property_get("ro.build.id", buildId, "");
        if (static_cast<unsigned char>(buildId[0]) <= kLastLengthAndBytes) {
            data.writeInt32(static_cast<int32_t>(len));
            data.write(block, static_cast<size_t>(len));
        } else {
            data.writeByteArray(static_cast<size_t>(len), block);
        }

        remote()->transact(AUTH, data, &reply, 0);
        return read_string_result(reply);
    }

    virtual char* enroll() { return enroll(ENROLL_DEFAULT); }

    virtual char* enroll(int arg) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        data.writeInt32(arg);
        remote()->transact(ENROLL, data, &reply, 0);
        return read_string_result(reply);
    }

    virtual int get_value() {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        remote()->transact(GET_VALUE, data, &reply, 0);
        return reply.readInt32();
    }

    virtual int sim_add_v1(const unsigned char* info) { return simAdd(info, SIM_INFO_V1_SIZE); }
    virtual int sim_add_v2(const unsigned char* info) { return simAdd(info, SIM_INFO_V2_SIZE); }
    virtual int sim_add_v3(const unsigned char* info) { return simAdd(info, SIM_INFO_V3_SIZE); }

    virtual int sim_op(const char* imsi) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        write_sized_string(data, imsi);
        const status_t err = remote()->transact(SIM_OP, data, &reply, 0);
        return read_status_result(err, reply);
    }

    virtual unsigned char* sim_get(const char* imsi) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        write_sized_string(data, imsi);
        remote()->transact(SIM_GET, data, &reply, 0);
        return read_record_result(reply);
    }

    virtual char* get_text() {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        remote()->transact(GET_TEXT, data, &reply, 0);
        return read_string_result(reply);
    }

private:
    int simAdd(const unsigned char* info, int32_t size) {
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::getInterfaceDescriptor());
        data.writeByteArray(static_cast<size_t>(size), info);
        const status_t err = remote()->transact(SIM_ADD, data, &reply, 0);
        return read_status_result(err, reply);
    }
};

}  // namespace android

#endif  // VSIM_BPVSIMSERVICE_H
