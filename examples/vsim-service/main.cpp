// vsim-service: an example virtual-SIM service over an in-memory SIM store keyed by IMSI.
//
// It is an example of a service process, not part of the library: it derives its implementation
// from BnVSIMService, publishes it with the service manager and serves it on the Binder thread
// pool. The layout it gives SimInfo and SimRecord is in SimLayout.h, its answers in Answers.h.
//
// Usage: vsim-service [--name NAME] [--grant UID[=PERMISSION]]... [--grants FILE] [--threads N]
//                     [--binder-device PATH]
//        vsim-service --help | --version
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <android/log.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <vsim/IVSIMService.h>

#include "Answers.h"
#include "Grants.h"
#include "Heap.h"
#include "ProgramVersion.h"
#include "SimLayout.h"

using namespace android;
using namespace android::example;

namespace {

const char kTag[] = "vsim-service";

// How long calls under way may take to finish once the service is told to stop.
const int kStopGraceMs = 5000;

// A malloc()ed copy of |answer|, as the library wants results.
char* copyOf(const std::string& answer) {
    return strdup(answer.c_str());
}

struct Sim {
    uint32_t version;
    std::vector<unsigned char> info;  // the uploaded SimInfo, as sent
    uint32_t active;
    uint32_t ops;
};

class ExampleService : public BnVSIMService {
public:
    char* auth(const char* imsi, const char* apdu) override { return auth(imsi, apdu, 0, NULL); }

    char* auth(const char* imsi, const char* apdu, unsigned int len, unsigned char* data) override {
        if (len != 0 && data == NULL) return NULL;  // the block announced was not in the request
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mSims.find(imsi);
        if (it == mSims.end()) return NULL;
        return copyOf(authAnswer(it->second.info.data(), imsi, apdu, len, data));
    }

    char* enroll() override { return enroll(ENROLL_DEFAULT); }

    char* enroll(int arg) override {
        if (!enrollAccepts(arg)) return NULL;
        std::lock_guard<std::mutex> guard(mLock);
        ++mEnrollments;
        return copyOf(enrollAnswer(mEnrollments, arg));
    }

    int get_value() override {
        std::lock_guard<std::mutex> guard(mLock);
        return static_cast<int>(mSims.size());
    }

    int sim_add_v1(const unsigned char* info) override { return add(info, SIM_INFO_V1_SIZE); }
    int sim_add_v2(const unsigned char* info) override { return add(info, SIM_INFO_V2_SIZE); }
    int sim_add_v3(const unsigned char* info) override { return add(info, SIM_INFO_V3_SIZE); }

    int sim_op(const char* imsi) override {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mSims.find(imsi);
        if (it == mSims.end()) return NAME_NOT_FOUND;
        for (auto& s : mSims) s.second.active = 0;
        it->second.active = 1;
        ++it->second.ops;
        mActive = imsi;
        return 0;
    }

    unsigned char* sim_get(const char* imsi) override {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mSims.find(imsi);
        if (it == mSims.end()) return NULL;
        const Sim& sim = it->second;
        unsigned char* const r = static_cast<unsigned char*>(malloc(recordSize(sim.version)));
        if (r == NULL) return NULL;
        makeRecord(sim.info.data(), sim.version, sim.active, sim.ops, r);
        return r;
    }

    char* get_text() override {
        std::lock_guard<std::mutex> guard(mLock);
        return copyOf(textAnswer(mSims.size(), mActive));
    }

private:
    // The library has checked the block's size and version. BAD_VALUE for an IMSI that is not 1
    // to 15 digits, NO_MEMORY when the store is full; an IMSI already held is replaced.
    int add(const unsigned char* info, size_t size) {
        uint32_t version;
        memcpy(&version, info, 4);
        const std::string imsi = fieldText(info + kInfoImsi, kImsiLen);
        if (!validImsi(imsi)) return BAD_VALUE;
        std::lock_guard<std::mutex> guard(mLock);
        if (mSims.count(imsi) == 0 && mSims.size() >= kMaxSims) return NO_MEMORY;
        Sim& sim = mSims[imsi];
        const bool wasActive = sim.active != 0;
        sim = Sim{version, std::vector<unsigned char>(info, info + size), wasActive ? 1u : 0u,
                  sim.ops};
        __android_log_print(ANDROID_LOG_INFO, kTag, "SIM %s stored (v%u)", imsi.c_str(), version);
        return 0;
    }

    std::mutex mLock;  // the library already serialises Binder calls; this covers direct ones
    std::map<std::string, Sim> mSims;
    std::string mActive;
    unsigned int mEnrollments = 0;
};

// Prints "vsim-service: " and the message on stderr, after every log line logged before it: the
// log has a writer thread of its own, which would otherwise come later.
__attribute__((format(printf, 1, 2))) void say(const char* fmt, ...) {
    fflush(stdout);
    host::flushLog();
    va_list ap;
    va_start(ap, fmt);
    fputs("vsim-service: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

// ---------------------------------------------------------------------------
// Options

[[noreturn]] void usage() {
    printf("usage: vsim-service [--name NAME] [--grant UID[=PERMISSION]]... [--grants FILE] "
           "[--threads N]\n"
           "                    [--binder-device PATH]\n"
           "Serves the example virtual-SIM service under NAME (default \"vsim\").\n"
           "  --name NAME               the name to publish in the binder directory\n"
           "  --grant UID[=PERMISSION]  grant PERMISSION (default %s) to UID, a number or a\n"
           "                            user name; nothing is granted unless configured\n"
           "  --grants FILE             grants from FILE, one \"UID [PERMISSION]\" per line,\n"
           "                            '#' starts a comment; a line that is not a grant\n"
           "                            stops the start, naming its number\n"
           "  --threads N               Binder threads (default 15)\n"
           "  --binder-device PATH      serve through the kernel's binder driver at PATH\n"
           "                            (default $VSIM_BINDER_DEVICE; unset: the sockets)\n"
           "  -h, --help                print this help and exit\n"
           "  --version                 print the version and exit\n"
           "\n"
           "Logs go to stderr, one line each: TAG, priority, time, pid, tid, message. A run of\n"
           "identical lines shows as its first and \"... N identical lines\"; past 5 a second,\n"
           "lines that differ only in their numbers show as \"... N similar lines\". A stderr\n"
           "read too slowly loses lines, counted in \"N lines dropped\". ANDROID_LOG_TAGS\n"
           "filters them with logcat's filter spec, TAG:P pairs with P one of v d i w e f s and\n"
           "'*' for every other tag: '*:d' adds debug lines (the socket served at the\n"
           "start, the library's \"No sim found\" for a record asked of it that it does not\n"
           "hold), 'IVSIMService:s' hides the library's, '*:w' keeps warnings and errors.\n"
           "The default is '*:i'.\n",
           VSIM_PERMISSION);
    exit(0);
}

// Warns of the grants' mistakes that would otherwise pass silently, and keeps each grant once: one
// named twice (as a number and a user name, say) is held once; a uid that no user has is taken as
// given (a device's apps have none here); and a service granting nothing refuses every caller.
void checkGrants(std::vector<Grant>* grants) {
    std::set<std::pair<uid_t, std::string>> seen;
    std::vector<Grant> once;
    for (const Grant& g : *grants) {
        const unsigned uid = static_cast<unsigned>(g.uid);
        if (!seen.insert(std::make_pair(g.uid, g.permission)).second) {
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "uid %u is granted %s more than once; it holds it once", uid,
                                g.permission.c_str());
            continue;
        }
        if (getpwuid(g.uid) == NULL) {
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "uid %u is no user's here; granted %s all the same", uid,
                                g.permission.c_str());
        }
        once.push_back(g);
    }
    grants->swap(once);
    if (grants->empty()) {
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "nothing is granted: every caller is refused (see --grant and "
                            "--grants)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    example::useOneHeap();
    // A flood of refused calls logs one line each; the same line over and over costs a count
    // (and lines of one kind are limited whatever the program does).
    host::setLogRepeatsCollapsed(true);
    const char* name = "vsim";
    const char* device = NULL;
    size_t threads = 15;
    std::vector<Grant> grants;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") usage();
        if (arg == "--version") {
            printf("vsim-service (libvsim) %s\n", VSIM_PROGRAM_VERSION);
            return 0;
        }
        if (arg != "--name" && arg != "--grant" && arg != "--grants" && arg != "--threads" &&
            arg != "--binder-device") {
            say("%s %s (see vsim-service --help)",
                arg[0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
            return 2;
        }
        if (i + 1 >= argc) {
            say("%s needs a value (see vsim-service --help)", argv[i]);
            return 2;
        }
        const char* const value = argv[++i];
        std::string why;
        if (arg == "--name") {
            name = value;
        } else if (arg == "--binder-device") {
            device = value;
        } else if (arg == "--grant") {
            Grant grant;
            if (!parseGrant(value, &grant, &why)) {
                say("--grant %s: %s", value, why.c_str());
                return 2;
            }
            grants.push_back(grant);
        } else if (arg == "--grants") {
            if (!loadGrants(value, &grants, &why)) {
                say("--grants: %s", why.c_str());
                return 2;
            }
        } else {
            char* end = NULL;
            const long n = strtol(value, &end, 10);
            if (*end != '\0' || n < 1 || n > 64) {
                say("--threads %s: not a number from 1 to 64", value);
                return 2;
            }
            threads = static_cast<size_t>(n);
        }
    }

    if (device != NULL) host::setBinderDevice(device);
    std::string unusable;
    if (host::openBinderDevice(&unusable) != NO_ERROR) {
        say("%s", unusable.c_str());
        return 3;
    }

    checkGrants(&grants);
    // Host only: on a device the package manager holds the grants. A grant of any other
    // permission is kept, as the package manager would keep it, but it lets nobody in here.
    for (const Grant& g : grants) {
        host::grantPermission(String16(g.permission.c_str()), g.uid);
        if (g.permission != VSIM_PERMISSION) {
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "uid %u is granted %s, which this service never checks: its "
                                "callers need %s",
                                static_cast<unsigned>(g.uid), g.permission.c_str(),
                                VSIM_PERMISSION);
        }
    }

    sp<ExampleService> service = new ExampleService;
    // One more in the pool for the main thread, which waits for the signal instead.
    ProcessState::self()->setThreadPoolMaxThreadCount(threads + 1);
    // Until it serves, SIGTERM and SIGINT end the service as they end any program, whatever the
    // start waits for: nothing is served yet that a stop would finish.
    const status_t err = defaultServiceManager()->addService(String16(name), service);
    if (err != NO_ERROR) {
        std::string why = "see the log line above";
        if (err == ALREADY_EXISTS) {
            why = std::string("another service holds the name \"") + name + "\"";
        }
        if (err == BAD_VALUE) why = "not a usable service name";
        if (err == PERMISSION_DENIED) why = "the binder directory cannot be used";
        if (!host::binderDevice().empty()) {
            if (err == PERMISSION_DENIED) {
                why = "the service manager refused it (another user holds the name, or it is "
                      "not a usable name)";
            }
            if (err == DEAD_OBJECT) {
                why = "no service manager answers on " + host::binderDevice() +
                      " (start vsim-servicemanager)";
            }
        }
        say("cannot publish \"%s\" (status %d): %s", name, err, why.c_str());
        return 1;
    }
    // The main thread waits for a signal from now on: the free of the manager's reply goes now,
    // not with a next command of this thread's that never comes (a buffer held for good would
    // leave no room for the largest call the driver could deliver).
    IPCThreadState::self()->flushCommands();
    // From now on they stop it cleanly: blocked in every thread (the pool, started next,
    // inherits the mask) and read here from a signalfd, so that stopping runs as ordinary code.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, NULL);
    const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
    ProcessState::self()->startThreadPool();

    printf("vsim-service: serving \"%s\" (pid %d, %zu thread(s), %zu grant(s))\n", name,
           static_cast<int>(getpid()), threads + 1, grants.size());
    for (const Grant& g : grants) {
        printf("vsim-service: uid %u holds %s\n", static_cast<unsigned>(g.uid),
               g.permission.c_str());
    }
    fflush(stdout);
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving \"%s\"", name);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "socket %s/%s; callers need %s",
                        host::binderDirectory().c_str(), name, VSIM_PERMISSION);

    signalfd_siginfo info;
    while (read(stopFd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
        if (stopFd < 0 || errno != EINTR) {
            IPCThreadState::self()->joinThreadPool();  // no way to be told to stop: serve on
        }
    }
    // Host only: on a device the system stops services.
    const bool finished = host::shutdownServices(kStopGraceMs);
    __android_log_print(ANDROID_LOG_INFO, kTag, "stopped \"%s\" on signal %u%s", name,
                        info.ssi_signo, finished ? "" : "; calls under way were cut short");
    return 0;
}
