// Support of the end-to-end tests of the host transport under hostile and unusual callers: a
// probe service in a child process with chosen settings and limits, clients that attack it,
// raw frames, and latency figures.
#ifndef VSIM_E2E_TRANSPORT_SUPPORT_H
#define VSIM_E2E_TRANSPORT_SUPPORT_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"

namespace android {
namespace e2e {

// What the probe answers. Replies of kProbeEcho and kProbeHold: the calling uid, the calling
// pid, and the size of the request.
enum ProbeCode : uint32_t {
    kProbeEcho = IBinder::FIRST_CALL_TRANSACTION,
    kProbeHold,    // waits until the probe is released (at most kBoundMs), then echoes
    kProbeRecord,  // appends the request's first int32 to the record
    kProbeStatus,  // reply: ProbeStatus; the log's pending counts are written first
    kProbeBig,     // reply: as many bytes as the request's first int32 says
    kProbeStop,    // shuts the services down from another thread, giving calls under way as many
                   // milliseconds as the request's first int32 says; the probe then exits, 0 when
                   // every call finished
};

struct ProbeStatus {
    int holding = -1;     // calls in kProbeHold now
    int arrived = -1;     // kProbeHold calls that reached the service
    int mostOneway = -1;  // one-way calls that ran at once, at most
    uid_t lastOnewayUid = 0;
    pid_t lastOnewayPid = -1;
    std::vector<int32_t> record;
};

struct ProbeOptions {
    std::vector<std::string> env;  // "KEY=VALUE", set in the probe before it publishes
    size_t threads = 4;
    int spareFds = -1;   // when not -1, RLIMIT_NOFILE leaves room for this many more descriptors
    int fileLimit = -1;  // when not -1, RLIMIT_NOFILE is this (ulimit -n)
    bool stopOnSigterm = false;  // SIGTERM shuts the services down as kProbeStop does (grace:
                                 // kBoundMs), from a thread outside the pool
    std::vector<uid_t> grants;   // granted the VSIM permission in the probe's policy
};

// The probe, published as "probe" from a child of this process.
class ProbeProcess {
public:
    explicit ProbeProcess(const test::BinderDir& dir, const ProbeOptions& options = ProbeOptions());
    ~ProbeProcess();

    bool waitReady();
    pid_t pid() const { return mPid; }
    std::string log() const;
    int openFds() const;
    // Lets the calls in kProbeHold return; hold() makes the next ones wait again.
    void release();
    // Waits until a call has reached kProbeHold; false after the bound.
    bool waitHolding();
    void hold();
    // Waits for the probe to exit: its status, -1 when a signal ended it, -2 when it still ran
    // after the bound (it is killed then).
    int waitExit();

private:
    std::string mReleasePath;
    std::string mLogPath;
    pid_t mPid;
};

sp<IBinder> probeBinder();
// A transaction with a request of |payload| bytes (at least 4: the first int32 is |arg|).
status_t probeCall(const sp<IBinder>& binder, uint32_t code, size_t payload = 4, int32_t arg = 0,
                   uint32_t flags = 0, Parcel* reply = NULL);
ProbeStatus probeStatus(const sp<IBinder>& binder);

// Runs |n| calls, each true when it succeeded, and prints their latency under |what|.
struct Latency {
    double medianMs;
    double worstMs;
    int failed;
};
Latency measureCalls(const std::string& what, int n, const std::function<bool()>& call);

// A frame as a client sends it, with |payload| bytes of 0x5a.
std::vector<uint8_t> rawFrame(uint32_t code, uint32_t flags, size_t payload, uint32_t seq = 0);
bool sendAll(int fd, const std::vector<uint8_t>& bytes);
// A raw connection that the service greeted as one it serves, or -1.
int connectServed(const std::string& path);

// Runs |body| in a child and waits for it at most |ms|: its exit status, -1 when it did not exit
// normally, -2 when it still ran (it is killed then).
int runBounded(const std::function<int()>& body, int ms = kBoundMs);

// A child that runs |body| (as |uid| when it is not -1) until the object goes.
class Attacker {
public:
    Attacker(const std::function<void()>& body, uid_t uid = static_cast<uid_t>(-1));
    ~Attacker();

private:
    pid_t mPid;
};

// The uid attackers run as: nobody when this process may switch, else this process's own.
uid_t attackerUid();

int openFdsOf(pid_t pid);
int countOf(const std::string& text, const std::string& what);
// The log lines of |log| that hold |what|, those that the log's limit counted into one summary
// line included.
int countLogged(const std::string& log, const std::string& what);

}  // namespace e2e
}  // namespace android

#endif  // VSIM_E2E_TRANSPORT_SUPPORT_H
