// The service process of the cross-process figures (Rounds.cpp measures them).
#include "CrossProcess.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "BenchService.h"
#include "support/BinderDir.h"
#include "support/ServiceProcess.h"

namespace android {
namespace bench {

namespace {

const char kServiceName[] = "vsim-bench";

std::unique_ptr<test::BinderDir> sBinderDir;
std::unique_ptr<test::ServiceProcess> sService;

// The service process: publish and serve (it goes when the parent does).
int serve() {
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
    sp<BenchService> service = new BenchService;
    const status_t err = defaultServiceManager()->addService(String16(kServiceName), service);
    if (err != NO_ERROR) {
        fprintf(stderr, "bench: cannot publish the service: %d\n", err);
        return 1;
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

}  // namespace

bool startServiceProcess() {
    sBinderDir.reset(new test::BinderDir("vsim-bench"));
    if (!sBinderDir->ok()) return false;
    sService.reset(new test::ServiceProcess(kServiceName));
    // Its complaints, if any, on this terminal.
    sService->setOutput(test::ServiceProcess::kInherit);
    return sService->fork(serve);
}

void stopServiceProcess() {
    if (sService != NULL) sService->stop();
    sService.reset();
    sBinderDir.reset();
}

sp<IVSIMService> connectToService() {
    if (sService == NULL || sService->pid() <= 0) return NULL;
    sp<IBinder> binder = defaultServiceManager()->getService(String16(kServiceName));
    if (binder == NULL) return NULL;
    return IVSIMService::asInterface(binder);
}

}  // namespace bench
}  // namespace android
