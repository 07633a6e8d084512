/*
 * Gives fixed answers to every call, so a client can check the round trip. Short overloads forward
 * to the longer ones, and callers obtain the service through makeService().
 */
#include "service.h"

#include <stdlib.h>
#include <string.h>

namespace android {
namespace {

class Service : public BnVSIMService {
public:
    virtual char* auth(const char* imsi, const char* apdu) { return auth(imsi, apdu, 0, NULL); }
    virtual char* auth(const char*, const char* apdu, unsigned int, unsigned char*) {
        // Strings are returned as heap copies because the client passes them to free().
        return strdup(apdu);
    }
    virtual char* enroll() { return enroll(ENROLL_DEFAULT); }
    virtual char* enroll(int) { return NULL; }
    virtual int get_value() { return 42; }
    virtual int sim_add_v1(const unsigned char*) { return 0; }
    virtual int sim_add_v2(const unsigned char*) { return 0; }
    virtual int sim_add_v3(const unsigned char*) { return 0; }
    virtual int sim_op(const char*) { return 0; }
    virtual unsigned char* sim_get(const char*) { return NULL; }
    virtual char* get_text() { return strdup("installed"); }
};

}  // namespace

sp<BnVSIMService> makeService() {
    return new Service;
}

}  // namespace android
