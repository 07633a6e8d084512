/*
 * The load tool's processes and clock: the service it starts in a private binder directory, the
 * client processes it forks and collects, and the silenced log.
 */
#ifndef VSIM_LOAD_SERVICE_RUN_H
#define VSIM_LOAD_SERVICE_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>

#include <vsim/IVSIMService.h>

#include "Report.h"

namespace android {
namespace load {

// The name the service publishes.
extern const char kServiceName[];

long long nowMs();

[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The transport logs every lost connection, which this tool makes on purpose.
void silenceLog();

// The service, or NULL when it is not there.
sp<IVSIMService> connect();

// A client process and the pipe it reports its tally through.
struct Child {
    pid_t pid = -1;
    int pipe = -1;
};

// Runs |body| in a child process that reports its tally through a pipe.
Child spawn(const std::function<Tally()>& body);

// Waits for |c| until |deadlineMs|; false (and the child killed) when it did not finish, or
// finished without a report.
bool collect(Child& c, long long deadlineMs, Tally* out);

// Kills |c| at once, without its report.
void killChild(Child& c);

// vsim-service started from |path| with |threads| Binder threads, granted to this user, in a
// binder directory of its own that this process uses from then on. Killed and removed when it
// goes out of scope.
class Service {
public:
    Service(const std::string& path, int threads);
    ~Service();

    std::string socket() const;
    void kill9();
    long rssKb() const;
    int openFds() const;

private:
    long statusField(const char* key) const;

    std::string mDir;
    pid_t mPid;
};

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_SERVICE_RUN_H
