// Support of the end-to-end tests: a real service process in a private binder directory, child
// client processes, and raw connections for frames that no proxy would send.
#ifndef VSIM_E2E_SUPPORT_H
#define VSIM_E2E_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

namespace android {
namespace e2e {

// Generous bounds, only so that a broken transport fails instead of hanging.
const int kBoundMs = 20000;

// A private binder directory, set as VSIM_BINDER_DIR for this process and its children.
class BinderDir {
public:
    BinderDir();
    ~BinderDir();
    const std::string& path() const { return mPath; }
    std::string socket(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// A service process started from |argv|, with |env| ("KEY=VALUE") added to the environment.
// Its stderr goes to a file, for the log lines it wrote.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string>& argv, const std::string& name,
                   const std::vector<std::string>& env = {});
    ~ServiceProcess();

    // Waits until the service answers under its name; false when it did not within the bound.
    bool waitReady();
    pid_t pid() const { return mPid; }
    void kill();  // SIGKILL, and reaps it
    std::string log() const;

private:
    std::string mName;
    std::string mLogPath;
    pid_t mPid;
};

// Runs |body| in a child process, as |uid| when it is not -1 (needs root). Returns the child's
// exit status, or -1 when it did not exit normally.
int runInChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1));
pid_t startChild(const std::function<int()>& body);
int waitChild(pid_t pid);

// The binder published as |name|, from this process.
sp<IBinder> serviceBinder(const char* name);

// Polls |done| until it holds or the bound passes.
bool eventually(const std::function<bool()>& done);

// A connection straight to a service's socket.
int rawConnect(const std::string& path);
// Waits for the peer to close |fd|, keeping what it sent before; false when it stays open.
bool readUntilClosed(int fd, std::vector<uint8_t>* received);

// The vsim-service binary, and a SimInfo of its layout.
std::string vsimServicePath();
std::vector<unsigned char> exampleInfo(uint32_t version, const char* imsi, const char* apn = "");

uid_t nobodyUid();

}  // namespace e2e
}  // namespace android

#endif  // VSIM_E2E_SUPPORT_H
