#include "Wire.h"

#include <stdlib.h>
#include <string.h>

#include <vsim/IVSIMService.h>

#include "VSIMLog.h"

namespace android {

void write_sized_string(Parcel& parcel, const char* s) {
    parcel.writeInt32(static_cast<int32_t>(strlen(s)));
    parcel.writeCString(s);
}

char* read_sized_string(const Parcel& data) {
    const int32_t len = data.readInt32();
    // One length field must not make the service allocate what the request cannot hold.
    if (len < 0) return NULL;
    const size_t need = static_cast<size_t>(len) + 1;
    const size_t pos = data.dataPosition();
    const size_t size = data.dataSize();
    if (pos > size || need > size - pos) return NULL;

    char* const buffer = static_cast<char*>(malloc(need));
    if (buffer == NULL) return NULL;
    memset(buffer, 0, need);

    // The string's bytes and the NUL behind them, so that the next field starts where the writer
    // left off.
    const void* const src = data.readInplace(need);
    if (src == NULL) {
        free(buffer);
        return NULL;
    }
    memcpy(buffer, src, static_cast<size_t>(len));
    return buffer;
}

void write_string_result(Parcel& reply, char* result) {
    write_sized_string(reply, result);
    free(result);
}

char* read_string_result(const Parcel& reply) {
    reply.readInt32();  // the length; readCString() finds the end itself
    const char* const s = reply.readCString();
    if (s == NULL) return NULL;
    const size_t size = strlen(s) + 1;
    char* const copy = static_cast<char*>(malloc(size));
    if (copy == NULL) return NULL;
    memcpy(copy, s, size);
    return copy;
}

int read_status_result(status_t transactStatus, const Parcel& reply) {
    if (transactStatus != NO_ERROR) return transactStatus;
    int32_t status;
    const status_t err = reply.readInt32(&status);
    if (err != NO_ERROR) return err;
    return status;
}

unsigned char* read_record_result(const Parcel& reply) {
    const int32_t size = reply.readInt32();
    if (size != SIM_RECORD_V1_SIZE && size != SIM_RECORD_V2_SIZE) {
        VSIM_LOGE("sim_get, sim size is illegal %d", size);
        return NULL;
    }
    const void* const record = reply.readInplace(static_cast<size_t>(size));
    if (record == NULL) return NULL;
    // Callers size a record by its version, which a peer may not have matched to the size it
    // sent: the copy always has room for the larger size, zero-filled behind what arrived.
    const size_t room = SIM_RECORD_V2_SIZE;
    unsigned char* const copy = static_cast<unsigned char*>(calloc(1, room));
    if (copy == NULL) return NULL;
    memcpy(copy, record, static_cast<size_t>(size));
    return copy;
}

}  // namespace android
