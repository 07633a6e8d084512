/*
 * The service each phase of the load tool runs against, in a binder directory of its own, and how
 * the tool gives up when it cannot run one.
 */
#ifndef VSIM_LOAD_SERVICE_RUN_H
#define VSIM_LOAD_SERVICE_RUN_H

#include <sys/types.h>

#include <string>

#include <vsim/IVSIMService.h>

#include "support/BinderDir.h"
#include "support/ServiceProcess.h"

namespace android {
namespace load {

// The name the service publishes.
extern const char kServiceName[];

[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The service, or NULL when it is not there.
sp<IVSIMService> connect();

// vsim-service started from |path| with |threads| Binder threads, granted to this user, in a
// binder directory of its own that this process uses from then on; the tool dies when it does
// not start. Killed, and the directory removed, when it goes out of scope.
class Service {
public:
    Service(const std::string& path, int threads);

    std::string socket() const { return mDir.socket(kServiceName); }
    // -1 once killed.
    pid_t pid() const { return mProcess.pid(); }
    void kill9() { mProcess.kill(); }

private:
    test::BinderDir mDir;  // declared first: it outlives the process that listens in it
    test::ServiceProcess mProcess;
};

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_SERVICE_RUN_H
