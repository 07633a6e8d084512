// The binder directory's trust: a service does not start, and a client finds nothing, in a
// directory that others could use to put a socket of their own under a service's name; and a
// client sends nothing to a service that runs as neither the directory's owner nor root.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>

#include "e2e_fixture.h"

namespace android {
namespace e2e {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A temporary file for a process's stderr, removed with it.
class LogFile {
public:
    LogFile() {
        char tmpl[] = "/tmp/vsim-e2e-log-XXXXXX";
        mFd = mkstemp(tmpl);
        mPath = tmpl;
    }
    ~LogFile() {
        close(mFd);
        unlink(mPath.c_str());
    }
    int fd() const { return mFd; }
    std::string text() const { return readFile(mPath); }

private:
    int mFd;
    std::string mPath;
};

// Runs vsim-service until it exits; its exit status, or -1 when it was still running at the bound
// (then it is killed).
int runServiceToEnd(const LogFile& log) {
    const std::string path = vsimServicePath();
    const pid_t pid = startChild([&] {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(log.fd(), 2);
        execl(path.c_str(), path.c_str(), static_cast<char*>(NULL));
        return 127;
    });
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Distrust {
    const char* what;
    mode_t mode;
    bool otherOwner;  // belongs to nobody (needs root)
    std::string said;
};

// A directory named with VSIM_BINDER_DIR may belong to anyone (see
// AServiceOfItsOwnUserServesClientsOfOthers), but nobody else may write to it.
std::vector<Distrust> distrustCases() {
    const std::string owner = "(owner uid " + std::to_string(getuid());
    return {
            {"open to all", 0777, false, owner + ", mode 0777) is writable by others"},
            {"open to all, sticky", 01777, false, owner + ", mode 1777) is writable by others"},
            {"writable by its group", 0775, false, owner + ", mode 0775) is writable by others"},
            {"writable by its group, owned by another user", 0775, true,
             "(owner uid " + std::to_string(nobodyUid()) + ", mode 0775) is writable by others"},
    };
}

// Gives |dir| the case's mode and owner; false when that needs root and this is not.
bool apply(const Distrust& c, const std::string& dir) {
    if (c.otherOwner) {
        if (getuid() != 0) return false;
        if (chown(dir.c_str(), nobodyUid(), static_cast<gid_t>(-1)) != 0) return false;
    }
    return chmod(dir.c_str(), c.mode) == 0;
}

void restore(const std::string& dir) {
    if (chown(dir.c_str(), getuid(), static_cast<gid_t>(-1)) != 0) ADD_FAILURE() << "chown";
    chmod(dir.c_str(), 0755);
}

TEST(BinderDirectoryTest, ServiceRefusesADirectoryOthersCouldUse) {
    SKIP_ON_DRIVER("the binder directory and its sockets");
    for (const Distrust& c : distrustCases()) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        if (!apply(c, dir.path())) {
            printf("skipped \"%s\": needs root\n", c.what);
            continue;
        }
        LogFile log;
        EXPECT_EQ(1, runServiceToEnd(log));
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find("binder directory " + dir.path() + " " + c.said))
                << text;
        EXPECT_NE(std::string::npos, text.find("the binder directory cannot be used")) << text;
        EXPECT_NE(0, access(dir.socket("vsim").c_str(), F_OK)) << "a socket was made";
        restore(dir.path());
    }
}

TEST(BinderDirectoryTest, ClientFindsNothingInADirectoryOthersCouldUseAndSaysSoOnce) {
    SKIP_ON_DRIVER("the binder directory and its sockets");
    for (const Distrust& c : distrustCases()) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        test::ServiceProcess service("vsim");
        ASSERT_TRUE(service.exec({vsimServicePath()}));
        ASSERT_TRUE(service.waitReady(kBoundMs)) << service.log();
        if (!apply(c, dir.path())) {
            printf("skipped \"%s\": needs root\n", c.what);
            continue;
        }
        LogFile log;
        EXPECT_EQ(0, runInChild([&] {
                      dup2(log.fd(), 2);
                      setenv("VSIM_BINDER_WAIT_MS", "200", 1);
                      host::reloadSettings();
                      sp<IServiceManager> sm = defaultServiceManager();
                      int found = 0;
                      for (int i = 0; i < 3; ++i) {
                          if (sm->checkService(String16("vsim")) != NULL) ++found;
                      }
                      if (sm->getService(String16("vsim")) != NULL) ++found;
                      if (sm->listServices().size() != 0) ++found;
                      return found;
                  }));
        const std::string text = log.text();
        EXPECT_EQ(1u, count(text, "binder directory " + dir.path() + " " + c.said)) << text;
        restore(dir.path());
        EXPECT_TRUE(serviceBinder("vsim") != NULL) << "found again once trusted";
    }
}

// A socket in a root's directory served by a process that runs as nobody: it may have bound a name
// there while it could, and kept listening after. The client refuses it before sending a byte.
TEST(BinderDirectoryTest, ClientSendsNothingToAServiceThatIsNotTheDirectoryOwner) {
    SKIP_ON_DRIVER("the binder directory and its sockets");
    if (getuid() != 0) GTEST_SKIP() << "needs root to serve a root's directory as another uid";
    test::BinderDir dir("vsim-e2e");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const std::string path = dir.socket("vsim");
    const pid_t fake = startChild([&] {
        close(ready[0]);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 10;
        chmod(path.c_str(), 0666);
        if (!test::becomeUser(nobodyUid())) return 11;
        // The kernel gives a client the credentials of the process that listens.
        if (listen(fd, 8) != 0) return 12;
        if (write(ready[1], "r", 1) != 1) return 13;
        const int client = accept(fd, NULL, NULL);
        if (client < 0) return 14;
        std::vector<uint8_t> received;
        if (!readUntilClosed(client, &received)) return 15;
        return received.empty() ? 0 : 16;
    });
    close(ready[1]);
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);

    LogFile log;
    EXPECT_EQ(0, runInChild([&] {
                  dup2(log.fd(), 2);
                  return defaultServiceManager()->checkService(String16("vsim")) == NULL ? 0 : 1;
              }));
    EXPECT_EQ(0, waitChild(fake)) << "the fake service received bytes, or failed to serve";
    const std::string text = log.text();
    EXPECT_NE(std::string::npos,
              text.find("refusing the service at " + path + ": it runs as uid " +
                        std::to_string(nobodyUid()) + ", not as the directory's owner (uid 0)"))
            << text;
}

// Whoever may write to the directory may put anything at NAME.lock: a service neither follows a
// link there nor waits on a FIFO, takes only a regular file, and says why it does not start.
// Two uids that no user has, for a service and a client of their own.
std::vector<uid_t> throwawayUids(size_t n) {
    std::vector<uid_t> out;
    for (uid_t uid = 61000; out.size() < n && uid < 65000; ++uid) {
        if (getpwuid(uid) == NULL) out.push_back(uid);
    }
    return out;
}

// A deployment across users: the service runs as a user of its own in a directory that this user
// owns and only it may write, named with VSIM_BINDER_DIR; a client of another user trusts that
// directory, and talks to the service because it runs as the directory's owner. A directory that
// others could use, or replace, is refused at once, with its owner and mode, not after the wait;
// the default directory must still be the client's own or root's.
TEST(BinderDirectoryTest, AServiceOfItsOwnUserServesClientsOfOthers) {
    SKIP_ON_DRIVER("the binder directory and its owner");
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to run the service and its client as two throwaway uids";
    }
    const std::vector<uid_t> uids = throwawayUids(2);
    ASSERT_EQ(2u, uids.size());
    const uid_t serviceUid = uids[0], clientUid = uids[1];
    const std::string program = vsimServicePath();
    if (runInChild([&] { return access(program.c_str(), X_OK) == 0 ? 0 : 1; }, serviceUid) != 0) {
        GTEST_SKIP() << "uid " << serviceUid << " cannot reach " << program
                     << " (a tree below a directory of mode 0700, such as /root?)";
    }
    test::BinderDir top("vsim-e2e");  // root's, mode 0755
    const std::string dir = top.path() + "/run";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, chown(dir.c_str(), serviceUid, serviceUid));

    LogFile serviceLog;
    const pid_t service = startChild([&] {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(serviceLog.fd(), 2);
        setenv("VSIM_BINDER_DIR", dir.c_str(), 1);
        if (!test::becomeUser(serviceUid)) return 100;
        const std::string grant = std::to_string(clientUid);
        execl(program.c_str(), program.c_str(), "--grant", grant.c_str(), static_cast<char*>(NULL));
        return 127;
    });
    struct Stop {
        pid_t pid;
        ~Stop() { test::killChild(pid); }
    } stop{service};
    ASSERT_TRUE(eventually([&] {
        return serviceLog.text().find("serving \"vsim\"") != std::string::npos;
    })) << serviceLog.text();

    // As the client's uid, with |env|: 0 when |body| holds, within the bound.
    auto asClient = [&](const LogFile& log, const std::vector<std::string>& env,
                        const std::function<bool()>& body) {
        const pid_t pid = startChild([&] {
            dup2(log.fd(), 2);
            if (!test::becomeUser(clientUid)) return 100;
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            host::reloadSettings();
            return body() ? 0 : 1;
        });
        return waitChild(pid, test::Deadline(kBoundMs));
    };
    const std::string named = "VSIM_BINDER_DIR=" + dir;
    // Refused at once: the wait would last an hour.
    const std::string waitLong = "VSIM_BINDER_WAIT_MS=3600000";
    {
        LogFile log;
        EXPECT_EQ(0, asClient(log, {named},
                              [] {
                                  sp<IVSIMService> vsim = IVSIMService::asInterface(
                                          defaultServiceManager()->getService(String16("vsim")));
                                  return vsim != NULL &&
                                         vsim->sim_op("001") == NAME_NOT_FOUND;  // granted, no SIM
                              }))
                << log.text() << serviceLog.text();
    }
    auto refused = [] { return defaultServiceManager()->getService(String16("vsim")) == NULL; };
    struct Case {
        const char* what;
        std::function<void()> arrange, undo;
        std::vector<std::string> env;
        std::string said;
    };
    const std::string owner = "(owner uid " + std::to_string(serviceUid);
    const std::string defaultDir = top.path() + "/vsim-binder";
    const Case cases[] = {
            {"writable by its group",
             [&] { chmod(dir.c_str(), 0775); },
             [&] { chmod(dir.c_str(), 0755); },
             {named, waitLong},
             "binder directory " + dir + " " + owner + ", mode 0775) is writable by others"},
            {"below a directory others may write",
             [&] { chmod(top.path().c_str(), 0777); },
             [&] { chmod(top.path().c_str(), 0755); },
             {named, waitLong},
             "binder directory " + dir + " " + owner + ", mode 0755): " + top.path() +
                     " (owner uid 0, mode 0777) lets others replace it"},
            {"the default one, of another user",
             [&] {
                 mkdir(defaultDir.c_str(), 0700);
                 if (chown(defaultDir.c_str(), serviceUid, serviceUid) != 0) ADD_FAILURE();
             },
             [] {},
             {"VSIM_BINDER_DIR=", "XDG_RUNTIME_DIR=" + top.path(), waitLong},
             "binder directory " + defaultDir + " " + owner +
                     ", mode 0700) belongs neither to uid " + std::to_string(clientUid) +
                     " nor to root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        LogFile log;
        EXPECT_EQ(0, asClient(log, c.env, refused)) << log.text();
        EXPECT_NE(std::string::npos, log.text().find(c.said)) << log.text();
        c.undo();
    }
}

TEST(BinderDirectoryTest, AServiceTakesOnlyARegularFileAsItsLock) {
    SKIP_ON_DRIVER("the binder directory's lock files");
    struct Case {
        const char* what;
        std::function<bool(const std::string& lock, const std::string& dir)> make;
        const char* said;
    };
    const Case cases[] = {
            {"a FIFO",
             [](const std::string& lock, const std::string&) {
                 return mkfifo(lock.c_str(), 0644) == 0;
             },
             " is not a regular file"},
            {"a link to a file",
             [](const std::string& lock, const std::string& dir) {
                 const std::string target = dir + "/target";
                 close(open(target.c_str(), O_CREAT | O_WRONLY, 0644));
                 return symlink(target.c_str(), lock.c_str()) == 0;
             },
             ": Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        ASSERT_TRUE(c.make(dir.socket("vsim.lock"), dir.path()));
        LogFile log;
        EXPECT_EQ(1, runServiceToEnd(log));
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find(dir.socket("vsim.lock") + c.said)) << text;
        EXPECT_NE(0, access(dir.socket("vsim").c_str(), F_OK)) << "a socket was made";
    }
}

TEST(BinderDirectoryTest, ALockFileNameIsNoServiceName) {
    SKIP_ON_DRIVER("the binder directory and its sockets");
    test::BinderDir dir("vsim-e2e");
    sp<IBinder> service = new BBinder;
    EXPECT_EQ(BAD_VALUE, defaultServiceManager()->addService(String16("vsim.lock"), service));
}

// Services started at once under one name, a stale socket of the name present (and in every other
// trial the lock file a service that is gone left): exactly one serves, the others say why and
// exit non-zero, and the one is the service a client reaches.
TEST(BinderDirectoryTest, ServicesStartedAtOnceLeaveExactlyOneHoldingTheName) {
    SKIP_ON_DRIVER("the binder directory and its sockets");
    const int kTrials = 10, kServices = 12;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        test::BinderDir dir("vsim-e2e");
        {
            const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr;
            memset(&addr, 0, sizeof(addr));
            addr.sun_family = AF_UNIX;
            strncpy(addr.sun_path, dir.socket("vsim").c_str(), sizeof(addr.sun_path) - 1);
            ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
            close(stale);  // its socket file stays, with nobody listening
        }
        if (trial % 2 == 1) close(open(dir.socket("vsim.lock").c_str(), O_CREAT | O_RDONLY, 0644));

        // Each waits at the gate; closing it lets all of them go at once.
        int gate[2];
        ASSERT_EQ(0, pipe(gate));
        std::vector<std::unique_ptr<LogFile>> logs;
        std::vector<pid_t> pids;
        const std::string path = vsimServicePath();
        for (int i = 0; i < kServices; ++i) {
            logs.emplace_back(new LogFile);
            const int logFd = logs.back()->fd();
            pids.push_back(startChild([&] {
                close(gate[1]);
                char c;
                if (read(gate[0], &c, 1) != 0) return 126;
                dup2(logFd, 1);
                dup2(logFd, 2);
                execl(path.c_str(), path.c_str(), static_cast<char*>(NULL));
                return 127;
            }));
        }
        close(gate[0]);
        close(gate[1]);

        // Each either exits or serves.
        std::vector<int> status(kServices, -2);  // -2: running
        auto serving = [&](int i) {
            return status[i] == -2 && logs[i]->text().find("serving") != std::string::npos;
        };
        EXPECT_TRUE(eventually([&] {
            bool settled = true;
            for (int i = 0; i < kServices; ++i) {
                int st;
                if (status[i] == -2 && waitpid(pids[i], &st, WNOHANG) == pids[i]) {
                    status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                }
                settled = settled && (status[i] != -2 || serving(i));
            }
            return settled;
        }));
        int winners = 0;
        pid_t winner = -1;
        for (int i = 0; i < kServices; ++i) {
            if (serving(i)) {
                ++winners;
                winner = pids[i];
                continue;
            }
            EXPECT_EQ(1, status[i]) << logs[i]->text();
            EXPECT_NE(std::string::npos,
                      logs[i]->text().find("another service holds the name \"vsim\""))
                    << logs[i]->text();
        }
        EXPECT_EQ(1, winners);

        // The one that serves is the one a client reaches.
        const int fd = test::connectUnix(dir.socket("vsim"));
        ucred cred = {0, 0, 0};
        socklen_t len = sizeof(cred);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len));
            close(fd);
        }
        EXPECT_EQ(winner, cred.pid);
        sp<IBinder> binder = serviceBinder("vsim");
        EXPECT_TRUE(binder != NULL && binder->pingBinder() == NO_ERROR);
        for (int i = 0; i < kServices; ++i) {
            if (status[i] != -2) continue;
            kill(pids[i], SIGKILL);
            waitpid(pids[i], NULL, 0);
        }
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace e2e
}  // namespace android
