// A service in a process of its own, publishing a name in the binder directory that
// VSIM_BINDER_DIR names (see BinderDir): a program started with its arguments, or a forked copy
// of this process that serves. The process dies with the thread that started it, so that nothing
// outlives a test or a tool that crashed.
#ifndef VSIM_TESTING_SERVICE_PROCESS_H
#define VSIM_TESTING_SERVICE_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace android {
namespace test {

class ServiceProcess {
public:
    // Where the service's stdout and stderr go.
    enum Output {
        kKeepLog,  // stderr to a file, for log(); stdout discarded (the default)
        kDiscard,  // both discarded, for a service that writes more than anyone reads
        kInherit,  // both shared with this process
    };

    // The service publishes |name|.
    explicit ServiceProcess(const std::string& name);
    // kill(), and the log file goes.
    ~ServiceProcess();

    void setOutput(Output output) { mOutput = output; }

    // Runs the program argv[0] with |argv|, with |env| ("KEY=VALUE") added to the environment.
    // False when no process could be started; a program that cannot be run exits with 127.
    bool exec(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // Runs |serve| in a forked copy of this process, which exits with its result. Fork only while
    // this process has one thread, or the copy may inherit a lock that no thread will release.
    bool fork(const std::function<int()>& serve);

    // Waits until the service answers under its name. False when it exited first or did not
    // answer within |boundMs|.
    bool waitReady(int64_t boundMs);

    // Whether it still runs; a process that exited is reaped.
    bool running();
    // -1 once it is gone.
    pid_t pid() const { return mPid; }
    const std::string& name() const { return mName; }
    // SIGKILL, then reaped.
    void kill();
    // SIGTERM, then reaped.
    void stop();
    // What it wrote to stderr (kKeepLog).
    std::string log() const;

private:
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool start(const std::function<void()>& child);
    void end(int signal);

    std::string mName;
    Output mOutput = kKeepLog;
    std::string mLogPath;
    pid_t mPid = -1;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_SERVICE_PROCESS_H
