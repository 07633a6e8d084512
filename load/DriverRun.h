/*
 * The processes of the attack phase on the kernel's binder driver: the throwaway uids it runs
 * them as, the service manager it starts with a policy of its own, and vsim-service serving
 * "vsim" as a uid of its own, each with its output counted as it comes.
 */
#ifndef VSIM_LOAD_DRIVER_RUN_H
#define VSIM_LOAD_DRIVER_RUN_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace android {
namespace load {

// The service's uid, which the policy gives "vsim"; the two granted callers; the uids granted
// nothing that attack, kAttackerUids of them from kFirstAttackerUid on.
const uid_t kServiceUid = 46000;
const uid_t kCallerUid = 46001;
const uid_t kUploaderUid = 46002;
const uid_t kFirstAttackerUid = 47001;
const int kAttackerUids = 4;

// The name the service publishes, and the squatters want.
extern const char kVsimName[];

// What the tool tells its children as an attack goes, in memory they share with it: the pid of
// the service's instance, and the moment the attackers stop (on the monotonic clock).
struct SharedWords {
    std::atomic<pid_t> servicePid;
    std::atomic<long long> untilMs;

    // In memory shared with every child forked from now on; NULL when it cannot be mapped.
    static SharedWords* make();
};

// A program run as a child, its stdout and stderr into one pipe that a thread drains at
// |drainBytesPerSecond| (0: as fast as they come), counting the bytes and watching for |ready|.
class DrainedProcess {
public:
    DrainedProcess() = default;
    ~DrainedProcess() { stop(); }

    // Runs |argv| as |uid| (-1: this process's own). False when no process could be started.
    bool start(const std::vector<std::string>& argv, uid_t uid, const std::string& ready,
               long drainBytesPerSecond);
    // Waits up to |boundMs| for the |ready| text. False when the program exited first, with its
    // exit status in |*status| (-1 when it did not exit), or the bound passed.
    bool waitReady(int boundMs, int* status);
    // SIGKILL, then reaped; what it wrote is counted to its end.
    void stop();
    // From now on, the first line that holds |text| is kept for watched().
    void watch(const std::string& text);
    std::string watched();

    pid_t pid() const { return mPid; }
    long long outputBytes() const { return mBytes.load(); }

private:
    DrainedProcess(const DrainedProcess&) = delete;
    DrainedProcess& operator=(const DrainedProcess&) = delete;

    void drain();

    pid_t mPid = -1;
    int mPipe = -1;
    long mRate = 0;
    std::string mReady;
    std::thread mDrain;
    std::atomic<long long> mBytes{0};
    std::atomic<bool> mStopping{false};
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mSawReady = false;
    bool mEnded = false;
    std::string mWatch;
    std::string mWatched;
};

// vsim-servicemanager on the device, as root, with a policy that gives "vsim" to kServiceUid and
// the attackers' names (DriverAttackers.h) to the attackers; the file goes with it.
class DriverManager {
public:
    explicit DriverManager(const std::string& path);
    ~DriverManager();

    // Starts it. False, with the reason in |*why|, when it did not become the context manager.
    bool start(std::string* why);
    pid_t pid() const { return mProcess.pid(); }
    long long logBytes() const { return mProcess.outputBytes(); }
    // The first line of its log from now on that holds |text|, for lineSeen().
    void watchLog(const std::string& text) { mProcess.watch(text); }
    std::string lineSeen() { return mProcess.watched(); }

private:
    std::string mPath;
    std::string mDir;
    std::string mPolicy;
    DrainedProcess mProcess;
};

// vsim-service from |path|, as kServiceUid, serving "vsim" and granting kCallerUid and
// kUploaderUid, with 15 Binder threads. Each instance's pid goes to |*pidOut| as soon as it runs,
// before it publishes, for a process that checks who answers under the name.
class DriverService {
public:
    DriverService(const std::string& path, long drainBytesPerSecond, std::atomic<pid_t>* pidOut)
        : mPath(path), mRate(drainBytesPerSecond), mPidOut(pidOut) {}

    // Starts it and waits until it has published "vsim". False, with the reason in |*why|, when
    // it did not.
    bool start(std::string* why);
    void stop() { mProcess.stop(); }
    pid_t pid() const { return mProcess.pid(); }
    // What it wrote, all its instances together.
    long long logBytes() const { return mEarlierBytes + mProcess.outputBytes(); }
    // Kills it and starts it again, as a supervisor restarts a service that died, after |gapMs|.
    bool restart(int gapMs, std::string* why);

private:
    const std::string mPath;
    const long mRate;
    std::atomic<pid_t>* const mPidOut;
    long long mEarlierBytes = 0;
    DrainedProcess mProcess;
};

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_DRIVER_RUN_H
