// vsim-servicemanager: the context manager of the kernel's binder driver on the host, the part
// that a device's servicemanager plays. It keeps the names that services publish and gives
// their binders to the clients that ask, speaking API 23's IServiceManager at handle 0.
//
// Usage: vsim-servicemanager [--binder-device PATH] [--policy FILE]
//        vsim-servicemanager --help | --version
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <android/log.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include "Heap.h"
#include "Policy.h"
#include "ProgramVersion.h"
#include "ServiceManager.h"

using namespace android;

namespace {

const char kTag[] = "vsim-servicemanager";

[[noreturn]] void usage(int status) {
    FILE* const out = status == 0 ? stdout : stderr;
    fprintf(out,
            "Usage: vsim-servicemanager [--binder-device PATH] [--policy FILE]\n"
            "       vsim-servicemanager --help | --version\n"
            "\n"
            "The context manager of the kernel's binder driver: keeps the names that services\n"
            "publish with addService() and answers getService(), checkService() and\n"
            "listServices(), as a device's servicemanager does.\n"
            "\n"
            "  --binder-device PATH  the driver's device node (else VSIM_BINDER_DEVICE)\n"
            "  --policy FILE         who may register which names: lines NAME USER-OR-UID...;\n"
            "                        without it, only root and this program's own uid may\n"
            "  --help                this help\n"
            "  --version             the version\n");
    exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    example::useOneHeap();
    const char* device = NULL;
    const char* policyPath = NULL;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") usage(0);
        if (arg == "--version") {
            printf("vsim-servicemanager (libvsim) %s\n", VSIM_PROGRAM_VERSION);
            return 0;
        }
        if (arg != "--binder-device" && arg != "--policy") {
            fprintf(stderr, "vsim-servicemanager: %s %s\n",
                    arg[0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
            usage(2);
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "vsim-servicemanager: %s needs a value\n", argv[i]);
            usage(2);
        }
        (arg == "--policy" ? policyPath : device) = argv[++i];
    }
    example::Policy policy(getuid());
    std::string why;
    if (policyPath != NULL && !policy.load(policyPath, &why)) {
        fprintf(stderr, "vsim-servicemanager: %s\n", why.c_str());
        return 2;
    }
    if (device != NULL) host::setBinderDevice(device);
    if (host::binderDevice().empty()) {
        fprintf(stderr,
                "vsim-servicemanager: no binder device: give --binder-device PATH or set "
                "VSIM_BINDER_DEVICE\n");
        return 2;
    }
    if (host::openBinderDevice(&why) != NO_ERROR) {
        fprintf(stderr, "vsim-servicemanager: %s\n", why.c_str());
        return 3;
    }
    sp<example::ServiceManager> manager = new example::ServiceManager(policy);
    const status_t err = host::becomeContextManager(manager);
    if (err != NO_ERROR) {
        fprintf(stderr, "vsim-servicemanager: cannot become the context manager of %s: %s\n",
                host::binderDevice().c_str(),
                err == -EBUSY ? "another process is" : strerror(-err));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "context manager of %s; %s",
                        host::binderDevice().c_str(),
                        policy.loaded() ? ("names by " + std::string(policyPath)).c_str()
                                        : "only root and this uid may add names");
    // Death notices come on the pool's threads; the main thread serves with them.
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    fprintf(stderr, "vsim-servicemanager: the binder device %s failed\n",
            host::binderDevice().c_str());
    return 3;
}
