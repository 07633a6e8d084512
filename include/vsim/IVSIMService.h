/*
 * libvsim: the Binder interface of the virtual-SIM service, both ends.
 *
 * A client turns the service's binder into an IVSIMService with IVSIMService::asInterface() and
 * calls the operations below. A service derives its implementation from BnVSIMService, implements
 * the eleven pure operations and hands the object to the platform, which delivers every
 * transaction to BnVSIMService::onTransact().
 *
 * Memory rules, the same whichever object asInterface() returned:
 *  - Strings and records that an operation returns are heap blocks from malloc(). The caller owns
 *    them and releases them with free(). NULL means "no result".
 *  - A service implementation returns its strings and records the same way; the stub writes them
 *    into the reply and releases them with free().
 *  - Arguments are borrowed for the duration of the call: strings are never NULL and always
 *    NUL-terminated; blocks are only read. An implementation copies whatever it keeps.
 *
 * Threads: the library starts none and takes no lock on the client side. On the service side every
 * dispatched transaction of every BnVSIMService in the process runs under one process-wide mutex,
 * so an implementation is never entered concurrently through Binder. Calls on the local object
 * (when asInterface() returns the service itself) bypass it. The mutex is not recursive: an
 * operation must not make its own process re-enter onTransact() on the same thread.
 */
#ifndef VSIM_IVSIMSERVICE_H
#define VSIM_IVSIMSERVICE_H

#include <stddef.h>
#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

#define VSIM_EXPORT __attribute__((visibility("default")))

namespace android {

// Every caller of the service must hold this permission.
const char VSIM_PERMISSION[] = "com.quilvo.permission.VSIM";

// SimInfo: the block a SIM info upload carries. Its first four bytes are |version| (1, 2 or 3) as
// a 32-bit integer in the device's byte order; the rest passes through the library untouched.
const int32_t SIM_INFO_V1_SIZE = 646;
const int32_t SIM_INFO_V2_SIZE = 927;
const int32_t SIM_INFO_V3_SIZE = 927;

// SimRecord: the block a SIM lookup returns, |version| first as in SimInfo.
const int32_t SIM_RECORD_V1_SIZE = 390;  // version 1
const int32_t SIM_RECORD_V2_SIZE = 415;  // versions 2 and 3

// The status of a SIM info upload that the service refused for its size or version (0xFFFF0006).
const int32_t ERR_SIM_INFO_INVALID = -65530;

// The argument that enroll() sends.
const int ENROLL_DEFAULT = 1024;

class VSIM_EXPORT IVSIMService : public IInterface {
public:
    DECLARE_META_INTERFACE(VSIMService)

    enum Transaction {
        AUTH = IBinder::FIRST_CALL_TRANSACTION,  // 1
        GET_VALUE,                               // 2
        ENROLL,                                  // 3
        SIM_ADD,                                 // 4
        SIM_OP,                                  // 5
        SIM_GET,                                 // 6
        GET_TEXT,                                // 7
    };

    // Authentication without a block. Through a proxy it reaches the service as the four-argument
    // auth() with length 0 and a NULL block. Returns a malloc()ed string the caller free()s, or
    // NULL when the service gave no result or could not be reached.
    virtual char* auth(const char* imsi, const char* apdu) = 0;

    // Authentication with |len| bytes at |data|, which the proxy only reads. The proxy writes the
    // block as a length and its bytes, or, when the first byte of the system property
    // "ro.build.id" (read at every call) is above 'L', as a byte array; a NULL |data| then travels
    // as a null array, which the service sees as length 0xFFFFFFFF and no block. Returns as the
    // two-argument form. On the service side |data| points into the request and is valid only
    // during the call; it is NULL when |len| is 0 or the request holds fewer than |len| bytes,
    // while |len| still arrives as sent, so an implementation tests |data| before reading.
    virtual char* auth(const char* imsi, const char* apdu, unsigned int len,
                       unsigned char* data) = 0;

    // Enrollment with ENROLL_DEFAULT. The proxy's form is a virtual call of enroll(ENROLL_DEFAULT).
    // Returns a malloc()ed string the caller free()s, or NULL for failure.
    virtual char* enroll() = 0;

    // Enrollment with |arg|, passed on unchanged. Returns as enroll().
    virtual char* enroll(int arg) = 0;

    // The service's value, returned as it is: no value stands for failure. Through a proxy whose
    // call failed (no permission, service gone) it is whatever the empty reply reads as: 0.
    virtual int get_value() = 0;

    // Upload of a SimInfo block: the first SIM_INFO_V1_SIZE bytes of |info| for v1, the first
    // SIM_INFO_V2_SIZE (== SIM_INFO_V3_SIZE) bytes for v2 and v3; |info| is only read. The service
    // picks its operation by the block's size and |version|, not by which of the three was called.
    // Returns 0 on success, ERR_SIM_INFO_INVALID when the service refused the block for its size
    // or version, the implementation's own non-zero status, or, through a proxy, the transport's
    // error (PERMISSION_DENIED for a refused caller, DEAD_OBJECT, NOT_ENOUGH_DATA for a reply
    // without a status).
    virtual int sim_add_v1(const unsigned char* info) = 0;
    virtual int sim_add_v2(const unsigned char* info) = 0;
    virtual int sim_add_v3(const unsigned char* info) = 0;

    // An operation keyed by |imsi|. Returns 0 on success, the implementation's non-zero status, or,
    // through a proxy, the transport's error as for sim_add_v1().
    virtual int sim_op(const char* imsi) = 0;

    // Lookup of the SimRecord held for |imsi|. Returns a malloc()ed copy the caller free()s:
    // SIM_RECORD_V1_SIZE bytes when its |version| is 1, SIM_RECORD_V2_SIZE bytes for 2 or 3. NULL
    // when there is none. A proxy's copy always holds SIM_RECORD_V2_SIZE bytes, zeros behind a
    // SIM_RECORD_V1_SIZE record, so sizing it by a version that the peer got wrong stays inside. An
    // implementation returns a malloc()ed block of at least that size, or NULL; a record of any
    // other version is released and not sent.
    virtual unsigned char* sim_get(const char* imsi) = 0;

    // The service's text. Returns a malloc()ed string the caller free()s, or NULL.
    virtual char* get_text() = 0;
};

// The service side. Derive from it, implement the eleven operations and publish the object.
class VSIM_EXPORT BnVSIMService : public BnInterface<IVSIMService> {
public:
    // Refuses a caller without VSIM_PERMISSION (logged) or a request without this interface's
    // token with PERMISSION_DENIED (-1), before taking the process-wide lock. Codes AUTH to
    // GET_TEXT return NO_ERROR whatever the operation's outcome: failures travel in the reply.
    // Any other code goes to BBinder::onTransact() under the lock and returns its status.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// The library exports the one instance of it, which every BnVSIMService shares.
extern template VSIM_EXPORT IBinder* BnInterface<IVSIMService>::onAsBinder();

}  // namespace android

#endif  // VSIM_IVSIMSERVICE_H
