// End to end: the vsim command against real services: its exit statuses, and its arguments,
// messages and exit statuses case by case (each case runs vsim once and checks its exit status and
// a fragment of what it printed).
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "e2e_fixture.h"
#include "support/Clock.h"

namespace android {
namespace e2e {
namespace {

// Launches the vsim program against services running in their own processes, one fork and exec per
// case. CliTest throws the output away and compares exit statuses only, while CliArgsTest collects
// stdout and stderr in one file and searches it. The tables of CliArgsTest go through check(),
// which skips rows that cannot run here, and run(), which expands "@", starts vsim and waits for
// it with a deadline. Rows of a table run in order against the same services and files, so later
// rows may rely on what earlier ones stored. Where the sockets and the binder driver behave
// differently, onDriver() picks the table.
class CliTest : public ServiceFixture {};

// In this table 0 means the command worked, 1 that the service was reached but had no result, 2
// that the arguments or the input file were refused, and 3 that the service was not found.
TEST_F(CliTest, ExitStatusTellsWhatHappened) {
    startGranted();
    const std::string info = mDir.path() + "/info-v2.bin";
    {
        std::vector<unsigned char> v2 = exampleInfo(2, "00101");
        FILE* f = fopen(info.c_str(), "wb");
        ASSERT_TRUE(f != NULL);
        fwrite(v2.data(), 1, v2.size(), f);
        // Closing flushes the buffered bytes; the vsim processes below open this file by name and
        // must find it complete.
        fclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The order matters: the second row adds 00101, which the get and auth rows then use. No row
    // adds 00199, so asking for it gives status 1. The file is a version 2 block, so offering it
    // as v1 is refused with 2.
    const Case cases[] = {
            {{"value"}, 0},
            {{"add", "v2", info}, 0},
            {{"get", "00101"}, 0},
            {{"--property", "ro.build.id=MRA58K", "auth", "00101", "00", "--block", "0a0b"}, 0},
            {{"op", "00199"}, 1},
            {{"get", "00199"}, 1},
            {{"add", "v1", info}, 2},
            {{"auth", "00101", "00", "--block", "abc"}, 2},
            {{"frobnicate"}, 2},
            {{"--service", "absent", "value"}, 3},
    };
    const std::string cli = vsimCliPath();
    // The vsim processes inherit this through execv. It bears on the last row, whose service does
    // not exist, and is removed after the loop so that later tests in this process do not see it.
    setenv("VSIM_BINDER_WAIT_MS", "100", 1);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        EXPECT_EQ(c.status, runInChild([&] {
                      const int devnull = open("/dev/null", O_WRONLY);
                      // Only the status counts here, so both output streams are discarded;
                      // CliArgsTest looks at the messages.
                      dup2(devnull, 1);
                      dup2(devnull, 2);
                      // execv wants non-const pointers but does not write to the strings. They
                      // belong to cli and c.args, which outlive the call.
                      std::vector<char*> argv = {const_cast<char*>(cli.c_str())};
                      for (const std::string& a : c.args)
                          argv.push_back(const_cast<char*>(a.c_str()));
                      argv.push_back(NULL);
                      execv(argv[0], argv.data());
                      // Reached only when execv fails. No row expects 127, so a program that
                      // cannot be started shows up as a failed case.
                      return 127;
                  }));
    }
    unsetenv("VSIM_BINDER_WAIT_MS");
}

// A service that dies in the middle of GET_TEXT, so that the caller's transport says DEAD_OBJECT.
class DyingService : public BnVSIMService {
public:
    // The test calls only get_text on this service; the other overrides return empty results.
    char* auth(const char*, const char*) override { return NULL; }
    char* auth(const char*, const char*, unsigned int, unsigned char*) override { return NULL; }
    char* enroll() override { return NULL; }
    char* enroll(int) override { return NULL; }
    int get_value() override { return 0; }
    int sim_add_v1(const unsigned char*) override { return 0; }
    int sim_add_v2(const unsigned char*) override { return 0; }
    int sim_add_v3(const unsigned char*) override { return 0; }
    int sim_op(const char*) override { return 0; }
    unsigned char* sim_get(const char*) override { return NULL; }
    // Ends the process while the caller is still waiting for its reply. _exit skips exit handlers
    // and stdio flushing, which in this forked copy would be those of the test program.
    char* get_text() override { _exit(0); }
};

// Body of the child process that hosts DyingService. Returning 1 means the name could not be
// published; otherwise the process stays in joinThreadPool until a GET_TEXT or a signal ends it.
int serveDying(const char* name) {
    // Granted before the name is published, since calls can arrive from then on. Without the
    // grant, GET_TEXT would be turned down as the "closed" service does, and get_text would not
    // run.
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
    sp<DyingService> service = new DyingService;
    if (defaultServiceManager()->addService(String16(name), service) != NO_ERROR) return 1;
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

struct Case {
    std::vector<std::string> args;  // "@" stands for the binder directory, everywhere
    int status;
    std::string message;       // printed, on stdout or stderr
    std::string absent = "";   // not printed
    std::string env = "";      // KEY=VALUE added to vsim's environment
    bool asOtherUser = false;  // run as nobody, where the binder directory's owner is root
    int withinMs = 0;          // when not 0, vsim ends within this
};

class CliArgsTest : public ::testing::Test {
protected:
    // ASSERT_* can only be used in a function returning void, so the service is handed back
    // through the pointer. The wait for readiness comes last, so that no vsim run races the
    // service's start.
    void startService(std::unique_ptr<test::ServiceProcess>* service, const std::string& name,
                      const std::vector<std::string>& options) {
        std::vector<std::string> argv = {vsimServicePath(), "--name", name};
        argv.insert(argv.end(), options.begin(), options.end());
        service->reset(new test::ServiceProcess(name));
        ASSERT_TRUE((*service)->exec(argv));
        ASSERT_TRUE((*service)->waitReady(kBoundMs)) << (*service)->log();
    }

    // Replaces each "@" with the binder directory's path.
    std::string expand(std::string s) const {
        for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at)) {
            s.replace(at, 1, mDir.path());
            // Continues behind the inserted path, so an "@" within the path itself is not expanded
            // again, which would never end. With the directory "/tmp/d", "@/v1.bin" becomes
            // "/tmp/d/v1.bin" and the search goes on at index 6.
            at += mDir.path().size();
        }
        return s;
    }

    // Runs vsim as the case says; its status, or -1 when it did not exit within the bound, and
    // all it printed.
    int run(const Case& c, std::string* printed) {
        // Made here, writable by the other user too.
        const std::string outPath = mDir.path() + "/out";
        const int made = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (made < 0 || fchmod(made, 0666) != 0) return -2;
        close(made);
        const pid_t pid = startChild([&] {
            if (c.asOtherUser) {
                if (!test::becomeUser(nobodyUid())) return 100;
            }
            if (!c.env.empty()) putenv(strdup(expand(c.env).c_str()));
            const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
            if (out < 0) return 101;
            dup2(out, 1);
            dup2(out, 2);
            std::vector<std::string> args = {VSIM_CLI_PATH};
            for (const std::string& a : c.args) args.push_back(expand(a));
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(NULL);
            execv(argv[0], argv.data());
            return 127;
        });
        int status = -1;
        const long long end = test::monotonicMs() + kBoundMs;
        for (;;) {
            int raw;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                break;
            }
            if (test::monotonicMs() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, NULL, 0);
                break;
            }
            usleep(5 * 1000);
        }
        std::ifstream in(outPath);
        std::stringstream s;
        s << in.rdbuf();
        *printed = s.str();
        return status;
    }

    // The other user can run the program where this tree was built: not when the tree lies
    // below a directory only its owner may enter.
    static bool otherUserCanRunCli() {
        // Worked out once per process, since the answer depends on where the tree lies and not on
        // the case. The probe runs in a child as the other user because root's own access check
        // would not show what that user may reach.
        static const bool sCan =
                test::runInChild([] { return access(VSIM_CLI_PATH, X_OK) == 0 ? 0 : 1; },
                                 nobodyUid()) == 0;
        return sCan;
    }

    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::string line;
            for (const std::string& a : c.args) line += " " + (a.size() > 40 ? "(long)" : a);
            SCOPED_TRACE("vsim" + line + (c.asOtherUser ? " (as nobody)" : ""));
            if (c.asOtherUser && getuid() != 0) {
                printf("skipped, needs root: vsim%s\n", line.c_str());
                continue;
            }
            if (c.asOtherUser && !deviceOpensAs(nobodyUid())) {
                printf("skipped, nobody cannot open the binder device: vsim%s\n", line.c_str());
                continue;
            }
            if (c.asOtherUser && !otherUserCanRunCli()) {
                printf("skipped, nobody cannot reach %s (a tree below a directory of mode 0700, "
                       "such as /root?): vsim%s\n",
                       VSIM_CLI_PATH, line.c_str());
                continue;
            }
            std::string printed;
            const long long start = test::monotonicMs();
            EXPECT_EQ(c.status, run(c, &printed)) << printed;
            if (c.withinMs != 0) {
                const long long took = test::monotonicMs() - start;
                printf("[ figures  ] vsim%s: %lld ms\n", line.c_str(), took);
                EXPECT_LE(took, c.withinMs);
            }
            EXPECT_NE(std::string::npos, printed.find(expand(c.message)))
                    << "want \"" << expand(c.message) << "\" in:\n"
                    << printed;
            if (!c.absent.empty()) {
                EXPECT_EQ(std::string::npos, printed.find(c.absent)) << printed;
            }
        }
    }

    // Declared before mService and so destroyed after it: the service's process object goes while
    // the directory still exists.
    test::BinderDir mDir{"vsim-cli"};
    std::unique_ptr<test::ServiceProcess> mService;
};

TEST_F(CliArgsTest, ArgumentsMessagesAndExitStatuses) {
    startService(&mService, "vsim", {"--grant", std::to_string(getuid())});
    std::unique_ptr<test::ServiceProcess> closed, locked;
    startService(&closed, "closed", {});
    if (!onDriver()) {
        startService(&locked, "locked", {});
        ASSERT_EQ(0, chmod(mDir.socket("locked").c_str(), 0600));
    }
    const std::string privateDir = mDir.path() + "/private", searchOnly = mDir.path() + "/x711";
    ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
    ASSERT_EQ(0, mkdir(searchOnly.c_str(), 0711));
    const std::string empty = mDir.path() + "/empty", open = mDir.path() + "/open";
    ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    const pid_t dying = startChild([] { return serveDying("dying"); });
    ASSERT_TRUE(eventually([] { return serviceAnswers("dying"); }));

    const std::string longName(120, 'n');  // too long for a socket's address
    const std::string longSpn(33, 's');
    const std::string denied = "(0xffffffff, PERMISSION_DENIED: the caller does not hold";
    check({
            // The command line itself.
            {{},
             2,
             "vsim: no command: usage: vsim [OPTION]... COMMAND [ARGS] (see vsim --help)",
             "commands:"},
            {{"--help"}, 0, "usage: vsim"},
            {{"--help"}, 0, "published under the name --service gives"},
            {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
            {{"--binder-device", "/nonexistent/binder", "value"},
             3,
             "vsim: cannot open the binder device /nonexistent/binder: No such file"},
            {{"--foo", "value"}, 2, "unknown option --foo"},
            {{"value", "-x"}, 2, "unknown option -x"},
            {{"value", "--service"}, 2, "--service needs a value"},
            {{"get", "00101", "-o"}, 2, "-o needs a value"},
            {{"--wait", "soon", "value"}, 2, "--wait soon: not a number of milliseconds"},
            {{"--timeout", "-5", "value"}, 2, "--timeout -5: not a number of milliseconds"},
            {{"enroll", "1", "2"},
             2,
             "enroll: wrong number of arguments: usage: vsim [OPTION]... enroll [N] (see vsim "
             "--help)",
             "commands:"},
            {{"value", "-o", "x"}, 2, "-o belongs to get and info"},
            {{"value", "--imsi", "1"}, 2, "--imsi belongs to add and info"},
            {{"value", "--block", "00"}, 2, "--block belongs to auth"},
            {{"get", "1", "--raw", "-o", "x"}, 2, "get: give --raw or -o FILE, not both"},

            // Numbers that start with '-', and "--".
            {{"enroll", "-1"}, 1, "enroll: no result (unknown to the service, or failed in it)"},
            {{"enroll", "--", "-1"}, 1, "enroll: no result"},
            {{"--", "enroll", "7"}, 0, ": 7 bytes"},
            {{"enroll", "-0x10"}, 1, "enroll: no result"},
            {{"op", "-123"}, 2, "op \"-123\": not 1 to 15 digits", "unknown option"},
            {{"auth", "--", "-1", "00"}, 2, "auth \"-1\": not 1 to 15 digits", "unknown option"},

            // IMSI operands, checked as --imsi is and before any call.
            {{"op", "12345678901234567"}, 2, "op \"12345678901234567\": not 1 to 15 digits"},
            {{"op", ""}, 2, "op \"\": not 1 to 15 digits", "failed with status"},
            {{"get", "0010a"}, 2, "get \"0010a\": not 1 to 15 digits"},
            {{"get", "1234567890123456", "--raw"}, 2, "get \"1234567890123456\": not 1 to"},
            {{"auth", "", "00"}, 2, "auth \"\": not 1 to 15 digits"},
            {{"--service", "absent", "op", "x"}, 2, "op \"x\": not 1 to 15 digits", "waiting"},
            {{"op", "123456789012345"}, 1, "op 123456789012345: failed with status -2"},

            // Hex.
            {{"auth", "00101", "00", "--block", "0011zz"}, 2, "auth: --block 0011zz: not hex"},
            {{"auth", "00101", "00", "--block", "abc"}, 2, "not an even number of hex digits"},

            // SimInfo blocks by field, and records by field.
            {{"info", "v1", "--imsi", "001010000000001", "-o", "@/v1.bin"},
             0,
             "info v1: 646 bytes written to @/v1.bin"},
            {{"add", "v1", "@/v1.bin"}, 0, "add v1: ok"},
            {{"info", "v3", "--imsi", "001010000000003", "--spn", "Example Mobile", "--apn",
              "ims.example", "--ki", "00112233445566778899aabbccddeeff", "-o", "@/v3.bin"},
             0,
             "info v3: 927 bytes written"},
            {{"add", "v3", "@/v3.bin"}, 0, "add v3: ok"},
            {{"get", "001010000000003"}, 0, "spn      \"Example Mobile\""},
            {{"get", "001010000000003"}, 0, "apn      \"ims.example\""},
            {{"add", "v2", "--imsi", "001010000000002", "--apn", "internet", "--profile", "0a0b"},
             0,
             "add v2: ok"},
            {{"op", "001010000000002"}, 0, "op 001010000000002: ok"},
            {{"get", "001010000000002"}, 0, "version  2\n  imsi     \"001010000000002\""},
            {{"get", "001010000000002"}, 0, "active   1\n  ops      1"},
            {{"get", "001010000000002"}, 0, "profile  0a0b and 308 zero bytes"},
            {{"get", "001010000000001"}, 0, "record: version 1, 390 bytes", "apn"},
            {{"get", "001010000000002", "--raw"}, 0, "0000  02 00 00 00 30 30 31 30"},
            {{"get", "001010000000002", "-o", "@/rec.bin"}, 0, "415 bytes, written to @/rec.bin"},
            {{"info", "v1", "--imsi", "00101", "--apn", "x", "-o", "@/x"},
             2,
             "info v1: --apn is a field of versions 2 and 3"},
            {{"info", "v2", "--apn", "x", "-o", "@/x"}, 2, "info v2: --imsi IMSI is needed"},
            {{"info", "v2", "--imsi", "12ab", "-o", "@/x"}, 2, "--imsi 12ab: not 1 to 15 digits"},
            {{"info", "v2", "--imsi", "1", "--ki", "00zz", "-o", "@/x"}, 2, "--ki 00zz: not hex"},
            {{"info", "v2", "--imsi", "1", "--spn", longSpn, "-o", "@/x"}, 2, "more than 32 bytes"},
            {{"info", "v2", "--imsi", "1"}, 2, "info: -o FILE is needed"},
            {{"info", "v4", "--imsi", "1", "-o", "@/x"}, 2, "the version is v1, v2 or v3, not v4"},
            {{"add", "v2", "@/v3.bin", "--imsi", "1"}, 2, "add: give FILE or the fields"},
            {{"add", "v2"}, 2, "add: give FILE, or --imsi IMSI"},
            {{"add", "v1", "@/v3.bin"}, 2, "holds 927 bytes; a v1 SimInfo has 646"},
            {{"get", "001019999999999"}, 1, "get 001019999999999: no result (unknown to the"},
            // The library's own line on the miss, which comes before it, is explained.
            {{"get", "001019999999999"},
             1,
             "the library's log line \"sim_get, sim size is illegal -1\" says the same: the reply "
             "held no record"},
            // ... but not when the filter hid it.
            {{"-q", "get", "001019999999999"}, 1, "no result", "the library's log line"},
            {{"get", "001019999999999"},
             1,
             "no result",
             "the library's log line",
             "ANDROID_LOG_TAGS=IVSIMService:s"},

            // What -v adds and -q takes away, as --help and vsim(1) say.
            {{"-v", "value"}, 0, "vsim D "},
            {{"-v", "get", "001010000000001"}, 0, "transaction 6: status 0"},
            {{"get", "001010000000001"}, 0, "vsim D ", "", "ANDROID_LOG_TAGS=*:d"},
            {{"value"}, 0, "value: ", "vsim D "},
            {{"-q", "value"}, 0, "value: ", "is not a filter spec", "ANDROID_LOG_TAGS=*:x"},
            {{"value", "-q"}, 0, "value: ", "HostBinder", "ANDROID_LOG_TAGS=*:x"},
            {{"-v", "value"}, 0, "vsim D ", "is not a filter spec", "ANDROID_LOG_TAGS=*:x"},
            {{"value"}, 0, "is not a filter spec", "", "ANDROID_LOG_TAGS=*:x"},
            // vsim's own messages come after the log lines logged before them.
            {{"bogus"},
             2,
             "showing info and above\nvsim: unknown command \"bogus\"",
             "",
             "ANDROID_LOG_TAGS=*:x"},
            {{"-v", "--wait", "1500", "--service", "absent", "value"},
             3,
             " ms\nvsim: waiting for \"absent\" ..."},
            // A value that reads as -q is no -q.
            {{"--wait", "0", "--service", "-q", "text"},
             3,
             "is not a filter spec",
             "",
             "ANDROID_LOG_TAGS=*:x"},

            // Refusals by name, from a service that grants nobody.
            {{"--service", "closed", "text"}, 1, "text: failed with status -1 " + denied},
            {{"--service", "closed", "enroll"}, 1, "enroll: failed with status -1"},
            {{"--service", "closed", "auth", "00101", "00"},
             1,
             "auth: failed with status -1 " + denied},
            {{"--service", "closed", "get", "00101"},
             1,
             "get 00101: failed with status -1 " + denied},
            {{"--service", "closed", "value"}, 1, "value: failed with status -1 " + denied},
            {{"--service", "closed", "op", "00101"},
             1,
             "op 00101: failed with status -1 " + denied},
            {{"--service", "dying", "text"}, 3, "text: the service \"dying\" is gone"},

            // Listing and checking, waiting and not.
            {{"list"}, 0, "vsim\tquilvo.IVSIMService\n"},
            {{"list"}, 0, "closed\t\n"},
            {{"check", "vsim"}, 0, "check vsim: answers"},
            {{"check"},
             2,
             "check: wrong number of arguments: usage: vsim [OPTION]... check NAME",
             "commands:"},
            {{"--wait", "1500", "--service", "absent", "value"},
             3,
             "vsim: waiting for \"absent\" ..."},

            {{"--service", "closed", "value"}, 1, denied, "", "", true},
    });
    if (onDriver()) {
        // The driver's service manager judges the names; there is no directory to reach.
        const std::string manager = "with the service manager of " + host::binderDevice();
        // A device that no service manager serves (scripts/binder-vm.sh makes one) is said to
        // be one, not taken for one without the service.
        const std::string spare = "/dev/binder-spare";
        if (access(spare.c_str(), R_OK | W_OK) == 0) {
            const std::string none =
                    "no service manager answers on " + spare + " (start vsim-servicemanager)";
            check({
                    {{"--binder-device", spare, "list"}, 3, "list: " + none},
                    {{"--binder-device", spare, "check", "vsim"},
                     3,
                     "check: " + none,
                     "no service \"vsim\""},
                    {{"--binder-device", spare, "value"}, 3, "value: " + none, "waiting"},
            });
        } else {
            printf("skipped, no %s without a service manager: vsim on one\n", spare.c_str());
        }
        check({
                {{"check", "absent"},
                 1,
                 "check absent: no service \"absent\" answers " + manager + "\n",
                 "waiting"},
                {{"--wait", "0", "--service", "absent", "value"},
                 3,
                 "no service \"absent\" " + manager + " (",
                 "waiting"},
        });
    } else {
        check({
                // Service names are checked before any call.
                {{"--service", "../x", "value"},
                 2,
                 "--service \"../x\": not a service name",
                 "waiting"},
                {{"--service", "a/b", "value"}, 2, "--service \"a/b\": not a service name"},
                {{"--service", "", "value"}, 2, "--service \"\": not a service name"},
                {{"--service", ".", "value"}, 2, "not a service name"},
                {{"--service", "..", "value"}, 2, "not a service name"},
                {{"--service", longName, "value"}, 2, "is longer than 107 bytes"},
                {{"check", "a/b"}, 2, "check \"a/b\": not a service name"},
                // The binder directory's lock files: refused at once, not looked up again and
                // again.
                {{"--service", "vsim.lock", "value"},
                 2,
                 "--service \"vsim.lock\": not a service name (the binder directory keeps names",
                 "cannot name a service"},
                {{"check", "x.lock"}, 2, "check \"x.lock\": not a service name"},
                {{"--service", ".lock", "text"}, 2, "not a service name"},

                {{"check", "absent"},
                 1,
                 "check absent: no service \"absent\" answers in @\n",
                 "waiting"},
                // Where list and the others looked, and what they found there.
                {{"list"}, 0, "vsim: list: no service in @/empty\n", "", "VSIM_BINDER_DIR=@/empty"},
                {{"list"},
                 0,
                 "vsim: list: no service in @/none, which does not exist\n",
                 "",
                 "VSIM_BINDER_DIR=@/none"},
                {{"--wait", "0", "value"},
                 3,
                 "no service \"vsim\" in @/none, which does not exist (",
                 "",
                 "VSIM_BINDER_DIR=@/none"},
                {{"value"},
                 3,
                 "binder directory @/open (owner ",
                 "is vsim-service running",
                 "VSIM_BINDER_DIR=@/open"},
                {{"list"},
                 3,
                 "mode 0777) is writable by others, who could put a socket there",
                 "",
                 "VSIM_BINDER_DIR=@/open"},
                {{"--wait", "0", "--service", "absent", "value"},
                 3,
                 "no service \"absent\" in @ (",
                 "waiting"},

                // A binder directory or socket that this user cannot reach, said at once.
                {{"value"},
                 3,
                 "binder directory @/private: permission denied (owner root, mode 0700; vsim runs "
                 "as "
                 "uid",
                 "waiting",
                 "VSIM_BINDER_DIR=@/private",
                 true},
                {{"value"},
                 3,
                 "binder directory @/private/sub: permission denied on @/private (owner root, mode "
                 "0700",
                 "waiting",
                 "VSIM_BINDER_DIR=@/private/sub",
                 true},
                {{"list"},
                 3,
                 "binder directory @/x711: permission denied (owner root, mode 0711",
                 "",
                 "VSIM_BINDER_DIR=@/x711",
                 true},
                {{"check", "locked"},
                 3,
                 "service socket @/locked: permission denied (owner root, mode 0600",
                 "",
                 "",
                 true},
                {{"--service", "locked", "value"},
                 3,
                 "service socket @/locked: permission denied",
                 "waiting",
                 "",
                 true},
        });
    }
    kill(dying, SIGKILL);  // gone already, unless GET_TEXT never reached it
    waitChild(dying);
}

// A stopped service is one that never answers. check and list bound each call themselves, on the
// driver too: they never wait the call's 30 s. The other commands need the transport's call
// timeout (VSIM_BINDER_CALL_TIMEOUT_MS), which only the sockets have.
TEST_F(CliArgsTest, StoppedServiceTimesOut) {
    startService(&mService, "vsim", {"--grant", std::to_string(getuid())});
    std::unique_ptr<test::ServiceProcess> other;
    startService(&other, "other", {});
    ASSERT_EQ(0, kill(mService->pid(), SIGSTOP));
    // check and list bound each call themselves, on either transport.
    check({
            {{"--timeout", "300", "check", "vsim"}, 3, "check vsim: timed out after 300 ms"},
            {{"check", "vsim"},
             3,
             "check vsim: timed out after 1000 ms: \"vsim\" is there but did not answer"},
            {{"check", "vsim"}, 3, "timed out", "", "VSIM_BINDER_CALL_TIMEOUT_MS=60000"},
            {{"check", "other"}, 0, "check other: answers"},
            {{"list"}, 0, "vsim\t(no answer within 1000 ms)\n"},
            {{"list"}, 0, "other\t\n"},
            {{"--timeout", "200", "list"}, 0, "vsim\t(no answer within 200 ms)\n"},
    });
    // One bound for each service's whole answer, the lookup and the ping together: 1.5 s of
    // slack for a loaded machine, well short of a second bound.
    check({
            {{"--timeout", "2000", "check", "vsim"},
             3,
             "timed out after 2000 ms",
             "",
             "",
             false,
             3500},
            {{"--timeout", "2000", "list"},
             0,
             "vsim\t(no answer within 2000 ms)\n",
             "",
             "",
             false,
             3500},
    });
    if (onDriver()) {
        printf("skipped, sockets only: the call timeout of the other commands; on the driver a "
               "call waits as on a device\n");
    } else {
        check({
                {{"--timeout", "300", "value"}, 3, "value: timed out after 300 ms"},
                // The transport's log names the codes as the device's tools do.
                // (The lookup took part of the one bound: the call had what was left.)
                {{"--timeout", "300", "check", "vsim"}, 3, "call '_PNG' to @/vsim timed out after"},
                {{"--timeout", "300", "value"}, 3, "call 2 (0x2) to @/vsim timed out after"},
                // After the log's line, as it came.
                {{"--timeout", "300", "value"}, 3, " ms\nvsim: value: timed out after 300 ms"},
        });
        // Its listen queue full, the lookup cannot even connect: the one bound holds all the
        // same, where the wait for the service (5 s) came on top of it before.
        const std::vector<int> queued = test::fillListenQueue(mDir.socket("vsim"));
        ASSERT_FALSE(queued.empty());
        check({
                {{"--timeout", "1000", "value"},
                 3,
                 "value: timed out after 1000 ms: \"vsim\" is there but did not answer",
                 "",
                 "",
                 false,
                 3000},
        });
        for (int fd : queued) close(fd);
    }
    kill(mService->pid(), SIGCONT);
}

}  // namespace
}  // namespace e2e
}  // namespace android
