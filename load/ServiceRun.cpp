/*
 * Gives a phase a running service and gives clients their connection to it, both through the one
 * service name. The constructor returns only once the service is ready, so a client may connect
 * right after it; any failure before that ends the tool.
 */
#include "ServiceRun.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <binder/IServiceManager.h>

namespace android {
namespace load {

const char kServiceName[] = "vsim-load";

void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "vsim-load: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    exit(1);
}

// Null when the name is not published; callers check for it.
sp<IVSIMService> connect() {
    sp<IBinder> binder = defaultServiceManager()->getService(String16(kServiceName));
    if (binder == NULL) return NULL;
    return IVSIMService::asInterface(binder);
}

Service::Service(const std::string& path, int threads) : mDir("vsim-load"), mProcess(kServiceName) {
    if (!mDir.ok()) die("no binder directory");
    // The service writes a line for every connection this tool breaks on purpose.
    mProcess.setOutput(test::ServiceProcess::kDiscard);
    // Granting this process's own uid lets in the clients it spawns, which inherit it.
    const bool started =
            mProcess.exec({path, "--name", kServiceName, "--grant", std::to_string(getuid()),
                           "--threads", std::to_string(threads)});
    if (started && mProcess.waitReady(10000)) return;
    // exit() runs no destructor: leave nothing behind.
    const bool exited = !mProcess.running();
    mProcess.kill();
    mDir.remove();
    if (exited) die("%s did not start", path.c_str());
    die("%s did not publish \"%s\" within 10 s", path.c_str(), kServiceName);
}

}  // namespace load
}  // namespace android
