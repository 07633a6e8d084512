// Serves a small implementation and calls it through a proxy and through the local object.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <android/log.h>
#include <binder/HostBinder.h>
#include <vsim/IVSIMService.h>

#include "ProgramVersion.h"

using namespace android;

namespace {

// String results are strdup() copies, since the buffers in auth() and enroll() end with the call;
// on direct calls the copy goes to show(), which frees it.
class DemoService : public BnVSIMService {
public:
    // With no block the length is 0, so auth("001010123", "00A4") answers "auth(001010123, 00A4, 0
    // bytes)".
    char* auth(const char* imsi, const char* apdu) override { return auth(imsi, apdu, 0, nullptr); }
    char* auth(const char* imsi, const char* apdu, unsigned int len, unsigned char*) override {
        char buf[128];
        // Bounded to 127 characters and a NUL: longer arguments cut the text short instead of
        // overrunning buf.
        snprintf(buf, sizeof(buf), "auth(%s, %s, %u bytes)", imsi, apdu, len);
        return strdup(buf);
    }
    char* enroll() override { return enroll(ENROLL_DEFAULT); }
    char* enroll(int arg) override {
        char buf[64];
        snprintf(buf, sizeof(buf), "enrolled %d", arg);
        return strdup(buf);
    }
    int get_value() override { return 42; }
    int sim_add_v1(const unsigned char*) override { return 0; }
    int sim_add_v2(const unsigned char*) override { return 0; }
    int sim_add_v3(const unsigned char*) override { return 0; }
    int sim_op(const char*) override { return 0; }
    unsigned char* sim_get(const char*) override { return nullptr; }
    char* get_text() override { return strdup("hello from the service"); }
};

// Takes ownership of |s|, so a caller must not use it afterwards. Null is allowed: it prints as
// "(null)", and free() ignores it.
void show(const char* what, char* s) {
    printf("  %-28s %s\n", what, s != nullptr ? s : "(null)");
    free(s);
}

// Makes the same four calls whatever |service| is, so the three printed blocks can be compared
// line by line.
void exercise(const char* title, const sp<IVSIMService>& service) {
    __android_log_print(ANDROID_LOG_DEBUG, "vsim-demo", "calling: %s", title);
    printf("%s\n", title);
    printf("  %-28s %d\n", "get_value()", service->get_value());
    show("auth(\"001010123\", \"00A4\")", service->auth("001010123", "00A4"));
    show("enroll()", service->enroll());
    show("get_text()", service->get_text());
}

void usage(FILE* out) {
    fprintf(out,
            "usage: vsim-demo [--help] [--version]\n"
            "Serves a small implementation of IVSIMService in this process and calls it three\n"
            "ways: on the object itself, through a proxy with the permission granted, and\n"
            "through a proxy without it. Nothing leaves the process.\n"
            "\n"
            "Logs go to stderr; ANDROID_LOG_TAGS filters them as logcat's filter spec does\n"
            "(for example '*:d' for debug lines, such as the demo's one before each of the\n"
            "three ways; 'IVSIMService:s' to hide the library's).\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument decides, as each path through the body returns: "--version --help" prints
    // just the version.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("vsim-demo (libvsim) %s\n", VSIM_PROGRAM_VERSION);
            return 0;
        }
        fprintf(stderr, "vsim-demo: unknown option %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    // This reference keeps the object alive through all three runs.
    sp<DemoService> impl = new DemoService;
    const String16 permission(VSIM_PERMISSION);

    exercise("local object (direct calls):", IVSIMService::asInterface(impl));

    sp<IBinder> remote = host::remoteBinderFor(impl);
    // The proxy's calls come from this same process, so the grant goes to its own uid, and before
    // the calls that rely on it.
    host::grantPermission(permission, getuid());
    exercise("proxy, caller holds the permission:", IVSIMService::asInterface(remote));

    // The binder stays the same, so the grant is the one thing that differs from the run before.
    host::revokePermission(permission, getuid());
    exercise("proxy, caller without the permission:", IVSIMService::asInterface(remote));
    return 0;
}
