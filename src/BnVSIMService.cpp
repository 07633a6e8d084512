#include <vsim/IVSIMService.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>

#include "VSIMLog.h"
#include "Wire.h"

namespace android {

namespace {

// Serialises every dispatched transaction of every BnVSIMService in the process. Statically
// initialised, so it needs no step at load and is never destroyed.
pthread_mutex_t sTransactionLock = PTHREAD_MUTEX_INITIALIZER;

// Holds a mutex for the rest of a scope, so that every way out of it releases the mutex.
class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t* mutex) : mMutex(mutex) { pthread_mutex_lock(mMutex); }
    ~ScopedLock() { pthread_mutex_unlock(mMutex); }

private:
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    pthread_mutex_t* const mMutex;
};

// |version| is the block's first four bytes in the device's byte order.
uint32_t versionOf(const void* block) {
    uint32_t version;
    memcpy(&version, block, sizeof(version));
    return version;
}

void onAuth(IVSIMService& service, const Parcel& data, Parcel* reply) {
    char* const imsi = read_sized_string(data);
    if (imsi == NULL) {
        VSIM_LOGE("alloc imsi fail");
        return;
    }
    char* const apdu = read_sized_string(data);
    if (apdu == NULL) {
        VSIM_LOGE("alloc apdu fail");
        free(imsi);
        return;
    }

    // The length goes to the implementation as sent, even when the block is missing.
    const uint32_t len = static_cast<uint32_t>(data.readInt32());
    unsigned char* block = NULL;
    if (len != 0) {
        block = static_cast<unsigned char*>(const_cast<void*>(data.readInplace(len)));
    }

    char* const result = service.auth(imsi, apdu, len, block);
    if (result != NULL) {
        write_string_result(*reply, result);
    } else {
        VSIM_LOGE("Auth fail");
    }
    free(apdu);
    free(imsi);
}

void onGetValue(IVSIMService& service, Parcel* reply) {
    reply->writeInt32(service.get_value());
}

void onEnroll(IVSIMService& service, const Parcel& data, Parcel* reply) {
    // The test is on the size of the whole request, token included, not on what is left to read.
    // A request that passed the interface check is larger than 3 bytes, so the argument is always
    // read, and one that ends after the token passes on what readInt32() gives there: 0.
    // ENROLL_DEFAULT would stand only for a request too short to hold a token, which the check has
    // already refused.
    int arg = ENROLL_DEFAULT;
    if (data.dataSize() > 3) arg = data.readInt32();

    char* const result = service.enroll(arg);
    if (result == NULL) {
        VSIM_LOGE("Enroll fail");
        return;
    }
    write_string_result(*reply, result);
}

int32_t added(int32_t status) {
    if (status != 0) VSIM_LOGE("Sim add fail: %08x", static_cast<uint32_t>(status));
    return status;
}

// Picks the implementation's operation by the block's size and version; a block that fits
// neither is refused without reaching it.
int32_t addSimInfo(IVSIMService& service, const Parcel& data) {
    const int32_t len = data.readInt32();
    if (len == SIM_INFO_V1_SIZE) {
        const unsigned char* const info = static_cast<const unsigned char*>(data.readInplace(len));
        if (info == NULL) {
            VSIM_LOGE("SIM info invalid: %08x", 0xffffffffu);
            return ERR_SIM_INFO_INVALID;
        }
        const uint32_t version = versionOf(info);
        if (version != 1) {
            VSIM_LOGE("SIM info invalid: %08x", version);
            return ERR_SIM_INFO_INVALID;
        }
        return added(service.sim_add_v1(info));
    }
    if (len == SIM_INFO_V2_SIZE) {
        const unsigned char* const info = static_cast<const unsigned char*>(data.readInplace(len));
        if (info == NULL) {
            VSIM_LOGE("SIM v2 info invalid: %08x", 0xffffffffu);
            return ERR_SIM_INFO_INVALID;
        }
        const uint32_t version = versionOf(info);
        if (version == 2) return added(service.sim_add_v2(info));
        if (version == 3) return added(service.sim_add_v3(info));
        VSIM_LOGE("SIM v2/3 info invalid: %08x", version);
        return ERR_SIM_INFO_INVALID;
    }
    VSIM_LOGE("sim add size is illegal: size: %d %d %d %d", len, SIM_INFO_V1_SIZE, SIM_INFO_V2_SIZE,
              SIM_INFO_V3_SIZE);
    return ERR_SIM_INFO_INVALID;
}

void onSimAdd(IVSIMService& service, const Parcel& data, Parcel* reply) {
    reply->writeInt32(addSimInfo(service, data));
}

void onSimOp(IVSIMService& service, const Parcel& data, Parcel* reply) {
    char* const imsi = read_sized_string(data);
    if (imsi == NULL) {
        VSIM_LOGE("alloc imsi fail");
        return;
    }
    // Written whatever its value, so that a failure does not read as success on the client.
    reply->writeInt32(service.sim_op(imsi));
    free(imsi);
}

void onSimGet(IVSIMService& service, const Parcel& data, Parcel* reply) {
    char* const imsi = read_sized_string(data);
    if (imsi == NULL) {
        VSIM_LOGE("alloc imsi fail");
        return;
    }

    unsigned char* const record = service.sim_get(imsi);
    if (record == NULL) {
        VSIM_LOGD("No sim found");
        reply->writeByteArray(0, NULL);
    } else {
        const uint32_t version = versionOf(record);
        if (version == 1) {
            reply->writeByteArray(SIM_RECORD_V1_SIZE, record);
        } else if (version == 2 || version == 3) {
            reply->writeByteArray(SIM_RECORD_V2_SIZE, record);
        } else {
            reply->writeByteArray(0, NULL);
        }
        free(record);
    }
    free(imsi);
}

void onGetText(IVSIMService& service, Parcel* reply) {
    char* const result = service.get_text();
    if (result == NULL) {
        reply->writeInt32(0);
        return;
    }
    write_string_result(*reply, result);
}

}  // namespace

status_t BnVSIMService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
    // Built once: converting it on every call cost more than the rest of a GET_VALUE. Like the
    // descriptor, it lives until the library is unloaded.
    static const String16 sPermission(VSIM_PERMISSION);
    if (!checkCallingPermission(sPermission)) {
        IPCThreadState* const ipc = IPCThreadState::self();
        VSIM_LOGE("Permission Denial: can't use the VSIM Service uid=%d pid=%d",
                  static_cast<int>(ipc->getCallingUid()), static_cast<int>(ipc->getCallingPid()));
        return PERMISSION_DENIED;
    }
    if (!data.checkInterface(this)) return PERMISSION_DENIED;

    // A caller that sends no reply parcel still gets its transaction run.
    Parcel unused;
    if (reply == NULL) reply = &unused;

    ScopedLock lock(&sTransactionLock);
    switch (code) {
        case AUTH:
            onAuth(*this, data, reply);
            return NO_ERROR;
        case GET_VALUE:
            onGetValue(*this, reply);
            return NO_ERROR;
        case ENROLL:
            onEnroll(*this, data, reply);
            return NO_ERROR;
        case SIM_ADD:
            onSimAdd(*this, data, reply);
            return NO_ERROR;
        case SIM_OP:
            onSimOp(*this, data, reply);
            return NO_ERROR;
        case SIM_GET:
            onSimGet(*this, data, reply);
            return NO_ERROR;
        case GET_TEXT:
            onGetText(*this, reply);
            return NO_ERROR;
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
