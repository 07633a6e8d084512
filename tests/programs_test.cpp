// The example programs as a user runs them: their options, --version and --help, vsim-service's
// grants file, and the log's filter and counts in real processes.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

#include "support/Clock.h"
#include "support/Deadline.h"
#include "support/Files.h"

namespace android {
namespace {

// Only so that a broken program fails the test instead of hanging it.
const int kBoundMs = 20000;

// Output and registration come from another process at its own pace, so one look could come too
// early; anything expected to appear is polled for under the same bound that Program::wait() uses.
bool eventually(const std::function<bool()>& done) {
    return test::eventually(done, kBoundMs, 10);
}

// mkstemp() writes the chosen name over the X's, so the template must be a writable array.
// Unlinking at once leaves the file reachable through its descriptors alone, and it disappears
// with the last of them, even if the test crashes.
int tempFd() {
    char path[] = "/tmp/vsim-programs-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    return fd;
}

// A program started with |args| and |env| ("KEY=VALUE") added, its output kept in files.
class Program {
public:
    // Output goes to files rather than pipes, so a talkative program can't block on a full pipe,
    // and what it has written can be read again and again while it runs. Both files must exist
    // before fork() for the child to inherit them.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
        : mOut(tempFd()), mErr(tempFd()) {
        // Unwritten test output would otherwise be copied into the child's stdio buffers by
        // fork().
        fflush(stdout);
        fflush(stderr);
        // On failure mPid is -1, which wait() and stop() treat as no process: wait() then answers
        // -1.
        mPid = fork();
        if (mPid == 0) {
            // putenv() keeps the pointer it is given instead of copying, hence strdup(); exec
            // discards the memory. The rest of the environment is inherited, which is how a
            // program started by ProgramsWithService gets VSIM_BINDER_DIR.
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            dup2(mOut, 1);
            dup2(mErr, 2);
            std::vector<char*> argv;
            // execv() wants non-const pointers but doesn't write through them. It does no PATH
            // search, so args[0] must be a path, and the array must end in a null pointer.
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(NULL);
            execv(argv[0], argv.data());
            // Reached when execv() fails. _exit() skips the exit handlers copied from the test
            // process, and wait() reports 127, a status that none of these tests accepts.
            _exit(127);
        }
    }
    // Kills a program that is still running, so a test may return early from a failed assertion
    // without leaving a process behind.
    ~Program() {
        stop();
        close(mOut);
        close(mErr);
    }

    // The exit status, or -1 when it did not exit by itself within the bound.
    int wait() {
        // The process is already reaped, so a second call repeats the stored status; after stop()
        // without an earlier exit that is -1.
        if (mPid <= 0) return mStatus;
        // A blocking waitpid() could hang for good, so it polls with WNOHANG every 5 ms against a
        // monotonic clock, which changes to the system time don't disturb.
        for (const long long end = test::monotonicMs() + kBoundMs; test::monotonicMs() < end;) {
            int status;
            const pid_t r = waitpid(mPid, &status, WNOHANG);
            if (r == mPid) {
                mPid = -1;
                // Death by a signal has no exit status and becomes -1, so a crash can't pass for
                // one of the expected statuses.
                mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return mStatus;
            }
            usleep(5000);
        }
        stop();
        return -1;
    }

    // SIGKILL can't be caught or ignored, so the blocking waitpid() that reaps the child returns.
    void stop() {
        // Besides making a second call harmless, this keeps -1 away from kill(), which would take
        // it as every process that the user may signal.
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        waitpid(mPid, NULL, 0);
        mPid = -1;
    }

    std::string out() const { return test::contentsOf(mOut); }
    std::string err() const { return test::contentsOf(mErr); }

private:
    int mOut;
    int mErr;
    pid_t mPid = -1;
    int mStatus = -1;
};

const std::string kService = VSIM_SERVICE_PATH;
const std::string kCli = VSIM_CLI_PATH;
const std::string kDemo = VSIM_DEMO_PATH;

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The lines of |log| that hold |part|.
size_t count(const std::string& log, const std::string& part) {
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". |part| should therefore be text that a line holds just once.
    size_t n = 0;
    for (size_t pos = log.find(part); pos != std::string::npos; pos = log.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

TEST(Programs, PrintTheProjectVersion) {
    for (const std::string& program : {kCli, kService, kDemo}) {
        Program p({program, "--version"});
        EXPECT_EQ(0, p.wait()) << program;
        // Takes what follows the last slash: "/x/vsim-demo" gives "vsim-demo". Without a slash,
        // npos + 1 wraps to 0 and the whole string is kept.
        const std::string name = program.substr(program.rfind('/') + 1);
        EXPECT_EQ(name + " (libvsim) " VSIM_VERSION "\n", p.out()) << program;
        EXPECT_EQ("", p.err()) << program;
    }
}

TEST(Programs, HelpSaysWhereLogsGoAndHowToFilterThem) {
    for (const std::string& program : {kCli, kService, kDemo}) {
        for (const char* option : {"--help", "-h"}) {
            Program p({program, option});
            EXPECT_EQ(0, p.wait()) << program;
            const std::string out = p.out();
            // Position 0 means that the output starts with the usage text, not merely that it
            // holds it.
            EXPECT_EQ(0u, out.find("usage: ")) << program << "\n" << out;
            EXPECT_TRUE(contains(out, "stderr")) << program << "\n" << out;
            EXPECT_TRUE(contains(out, "ANDROID_LOG_TAGS")) << program << "\n" << out;
            EXPECT_TRUE(contains(out, "--version")) << program << "\n" << out;
        }
    }
}

TEST(Programs, TheDemosDebugHintShowsADebugLine) {
    Program debug({kDemo}, {"ANDROID_LOG_TAGS=*:d"});
    EXPECT_EQ(0, debug.wait());
    // The tag is part of the pattern, so debug lines under other tags don't disturb the exact
    // count. The plain run below looks for " D " alone and so rules out debug lines under any tag.
    EXPECT_EQ(3u, count(debug.err(), "vsim-demo D ")) << debug.err();
    Program plain({kDemo});
    EXPECT_EQ(0, plain.wait());
    EXPECT_EQ(0u, count(plain.err(), " D ")) << plain.err();
}

// A private binder directory for the services that these tests start.
class ProgramsWithService : public ::testing::Test {
protected:
    // The variable serves two readers: programs started later inherit it, and reloadSettings()
    // makes this process look in the same directory. It must be set before the reload.
    ProgramsWithService() {
        char tmpl[] = "/tmp/vsim-programs-dir-XXXXXX";
        mDir = mkdtemp(tmpl);
        setenv("VSIM_BINDER_DIR", mDir.c_str(), 1);
        host::reloadSettings();
    }
    ~ProgramsWithService() override {
        // Destroying the Programs kills and reaps the services, so none is still using the
        // directory when it is removed.
        mServices.clear();
        const std::string cmd = "rm -rf '" + mDir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << mDir;
        unsetenv("VSIM_BINDER_DIR");
        host::reloadSettings();
    }

    // The file lies in the fixture's directory and goes away with it. The returned path is also
    // what the tests expect to find in error messages.
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = mDir + "/" + name;
        FILE* const f = fopen(path.c_str(), "w");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }

    // Starts vsim-service serving |name| and waits until it serves.
    Program& serve(const std::string& name, std::vector<std::string> args,
                   const std::vector<std::string>& env = {}) {
        // The program's path must come first, since Program executes args[0]; the caller's options
        // follow the name.
        args.insert(args.begin(), {kService, "--name", name});
        // Held by pointer so that the references handed out by earlier calls stay valid when the
        // vector grows. The services run until the fixture is destroyed, so one test can use
        // several side by side.
        mServices.emplace_back(new Program(args, env));
        Program& p = *mServices.back();
        // Being registered is the sign of readiness, but log and output lines may still follow it,
        // so callers poll for those. EXPECT rather than ASSERT, because a function that returns a
        // value can't use ASSERT.
        EXPECT_TRUE(eventually([&] {
            return defaultServiceManager()->checkService(String16(name.c_str())) != NULL;
        })) << p.err();
        return p;
    }

    std::string mDir;
    std::vector<std::unique_ptr<Program>> mServices;
};

TEST_F(ProgramsWithService, ServiceOptionsSayWhatIsWrong) {
    const std::string grants3 = file("bad", "# grants\n1001\n1002 a b\n1003\n");
    const std::string nobodyElse = file("user", "1001\nnosuchuser-vsim\n");
    // |message| may stand anywhere in stderr, while |absent| must be in neither stream; it catches
    // a mistake reported as the wrong kind, such as an unknown option described as lacking a
    // value. 4294967295 is (uid_t)-1, which is no valid uid.
    const struct {
        std::vector<std::string> args;
        std::string message;
        const char* absent;
        std::vector<std::string> env = {};
    } cases[] = {
            {{"--foo"},
             "vsim-service: unknown option --foo (see vsim-service --help)\n",
             "needs a value"},
            {{"--foo", "bar"},
             "vsim-service: unknown option --foo (see vsim-service --help)\n",
             "needs a value"},
            {{"extra"},
             "vsim-service: unexpected argument extra (see vsim-service --help)\n",
             "needs a value"},
            {{"--name"},
             "vsim-service: --name needs a value (see vsim-service --help)\n",
             "unknown option"},
            {{"--grant", "nosuchuser-vsim"},
             "vsim-service: --grant nosuchuser-vsim: no such user nosuchuser-vsim\n",
             "usage"},
            {{"--grant", "1001=a=b"},
             "--grant 1001=a=b: not UID, UID=PERMISSION or UID PERMISSION",
             "usage"},
            {{"--grant", "4294967295"}, "uid 4294967295 is out of range", "usage"},
            {{"--grants", grants3}, ": " + grants3 + ":3: not UID", "serving"},
            {{"--grants", nobodyElse}, nobodyElse + ":2: no such user nosuchuser-vsim", "serving"},
            {{"--grants", mDir + "/missing"}, "missing: No such file or directory", "serving"},
            {{"--threads", "0"}, "--threads 0: not a number from 1 to 64", "usage"},
            // After the log's lines, the warning on ANDROID_LOG_TAGS among them.
            {{"--threads", "0"},
             "showing info and above\nvsim-service: --threads 0: not a number",
             "usage",
             {"ANDROID_LOG_TAGS=*:x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kService);
        Program p(args, c.env);
        // A mistake on the command line or in a grants file ends the program with status 2 before
        // it serves. args[0] is the program's path, so args[1] names the case in failures.
        EXPECT_EQ(2, p.wait()) << args[1];
        const std::string err = p.err();
        EXPECT_TRUE(contains(err, c.message)) << args[1] << ": want \"" << c.message << "\" in\n"
                                              << err;
        EXPECT_FALSE(contains(err + p.out(), c.absent)) << args[1] << "\n" << err;
        // One line and where to read more, not the whole usage.
        EXPECT_FALSE(contains(err + p.out(), "usage:")) << args[1] << "\n" << err;
    }
}

TEST_F(ProgramsWithService, ALongCommentInTheGrantsFileGrantsNothing) {
    // 516 characters ending in "1001": read in 512-byte pieces, its tail would grant uid 1001.
    const std::string comment = "#" + std::string(511, 'x') + "1001\n";
    Program& service = serve("vsim-grants", {"--grants", file("grants", comment)});
    // The count is awaited first, because a check for absent text would pass trivially on output
    // that hasn't been written yet.
    EXPECT_TRUE(eventually([&] { return contains(service.out(), " 0 grant(s))\n"); }))
            << service.out();
    EXPECT_FALSE(contains(service.out(), "holds")) << service.out();
}

TEST_F(ProgramsWithService, GrantsMistakesAreWarnedAbout) {
    const std::string uid = std::to_string(getuid());
    const passwd* const me = getpwuid(getuid());
    ASSERT_TRUE(me != NULL);
    const std::string myName = me->pw_name;   // before the next lookup reuses its storage
    const std::string noUser = "3999999999";  // below (uid_t)-1, and nobody's here
    // The case needs a uid without an account, so the test stops here on a machine that has one.
    ASSERT_TRUE(getpwuid(static_cast<uid_t>(strtoul(noUser.c_str(), NULL, 10))) == NULL);
    // The same user by number and by name: duplicates must be noticed after names are resolved to
    // uids. With --grant added, that user is given three times and still counts as one grant.
    const std::string twice = file("twice", uid + "\n" + myName + "\n");
    const struct {
        std::vector<std::string> args;
        std::string warning;  // a W line of vsim-service's
        const char* served;   // its count of grants
    } cases[] = {
            {{"--grant", uid, "--grant", uid},
             "uid " + uid +
                     " is granted com.quilvo.permission.VSIM more than once; it holds it once",
             " 1 grant(s))\n"},
            {{"--grants", twice, "--grant", uid}, "more than once", " 1 grant(s))\n"},
            {{"--grant", noUser},
             "uid " + noUser +
                     " is no user's here; granted com.quilvo.permission.VSIM all the same",
             " 1 grant(s))\n"},
            {{}, "nothing is granted: every caller is refused", " 0 grant(s))\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // Earlier services keep running until the test ends, so each case registers a name of its
        // own.
        Program& service = serve("vsim-mistake" + std::to_string(n++), c.args);
        // The count goes to stdout and the warning to stderr; neither file says anything about the
        // progress of the other, so each is polled for.
        EXPECT_TRUE(eventually([&] { return contains(service.out(), c.served); })) << service.out();
        EXPECT_TRUE(eventually([&] { return contains(service.err(), c.warning); }))
                << service.err();
        EXPECT_TRUE(contains(service.err(), "vsim-service W ")) << service.err();
        EXPECT_LE(count(service.out(), "holds"), 1u) << service.out();
    }
    // Each grant once, to a user there is: no warning.
    Program& right = serve("vsim-one", {"--grant", uid});
    // An absent warning can't be waited for. A call that succeeds shows first that the service is
    // at work and the grant took effect; then its log is read.
    Program text({kCli, "--service", "vsim-one", "text"});
    EXPECT_EQ(0, text.wait()) << text.err();
    EXPECT_FALSE(contains(right.err(), "vsim-service W ")) << right.err();
}

TEST_F(ProgramsWithService, AGrantOfAPermissionNeverCheckedIsWarnedAbout) {
    const std::string uid = std::to_string(getuid());
    // Differs from the checked permission in the case of the last letter alone.
    const std::string typo = "com.quilvo.permission.VSIm";
    // Uid 0 gets the misspelt permission, while the line with a bare uid gets the default one. The
    // service must warn about the first and not the second, hence exactly one "never checks"
    // below.
    const std::string grants = file("typo", "0=" + typo + "\n" + uid + "\n");
    const struct {
        std::vector<std::string> args;
        std::string granted;
    } cases[] = {
            {{"--grant", uid + "=" + typo}, "uid " + uid + " is granted " + typo},
            {{"--grant", uid + " " + typo}, "uid " + uid + " is granted " + typo},
            {{"--grants", grants}, "uid 0 is granted " + typo},
    };
    int n = 0;
    for (const auto& c : cases) {
        Program& service = serve("vsim-typo" + std::to_string(n++), c.args);
        const std::string warning = c.granted +
                                    ", which this service never checks: its callers "
                                    "need com.quilvo.permission.VSIM";
        EXPECT_TRUE(eventually([&] { return contains(service.err(), warning); })) << service.err();
        EXPECT_EQ(1u, count(service.err(), "never checks")) << service.err();
        EXPECT_TRUE(contains(service.err(), "vsim-service W ")) << service.err();
    }
    // The permission it checks: no warning.
    Program& right =
            serve("vsim-right", {"--grant", uid, "--grant", std::string("0=") + VSIM_PERMISSION});
    Program text({kCli, "--service", "vsim-right", "text"});
    EXPECT_EQ(0, text.wait()) << text.err();
    EXPECT_FALSE(contains(right.err(), "never checks")) << right.err();
}

TEST_F(ProgramsWithService, AndroidLogTagsFiltersTheServicesLog) {
    const std::string uid = std::to_string(getuid());
    // The two services with a grant let the call through to the lookup, which logs at debug level;
    // the two without one refuse the caller. Together they give the filters both a debug line and
    // a refusal to act on.
    Program& quiet = serve("vsim-default", {"--grant", uid});
    Program& debug = serve("vsim-debug", {"--grant", uid}, {"ANDROID_LOG_TAGS=*:d"});
    Program& silent = serve("vsim-silent", {}, {"ANDROID_LOG_TAGS=IVSIMService:s"});
    // The level x is invalid, and that must void the whole spec: if "*:s" still applied, both the
    // warning and the refusal expected below would be hidden.
    Program& invalid = serve("vsim-invalid", {}, {"ANDROID_LOG_TAGS=IVSIMService:x *:s"});
    for (const char* name : {"vsim-default", "vsim-debug"}) {
        Program get({kCli, "--service", name, "get", "001010000000009"});
        // The caller is allowed but no sim has this number, so the command fails with status 1.
        EXPECT_EQ(1, get.wait()) << get.err();
    }
    for (const char* name : {"vsim-silent", "vsim-invalid"}) {
        Program text({kCli, "--service", name, "text"});
        EXPECT_EQ(1, text.wait()) << text.err();
    }
    // The debug line comes only where debug lines are asked for; info lines come everywhere.
    EXPECT_TRUE(eventually([&] { return contains(debug.err(), "No sim found"); })) << debug.err();
    EXPECT_TRUE(contains(debug.err(), "IVSIMService D ")) << debug.err();
    EXPECT_TRUE(eventually([&] { return contains(quiet.err(), "vsim-service I "); }))
            << quiet.err();
    // As --help says: the service's own debug line comes at its start, before any call.
    EXPECT_TRUE(eventually([&] { return contains(debug.err(), "vsim-service D "); }))
            << debug.err();
    EXPECT_TRUE(contains(debug.err(), "socket " + mDir + "/vsim-debug")) << debug.err();
    EXPECT_FALSE(contains(quiet.err(), "vsim-service D ")) << quiet.err();
    EXPECT_FALSE(contains(quiet.err(), "No sim found")) << quiet.err();
    // The library's lines hidden, the service's own still shown.
    EXPECT_TRUE(eventually([&] { return contains(silent.err(), "serving \"vsim-silent\""); }))
            << silent.err();
    EXPECT_FALSE(contains(silent.err(), "IVSIMService")) << silent.err();
    // An invalid spec: one warning, and the default, which shows the refusal.
    EXPECT_TRUE(eventually([&] { return contains(invalid.err(), "Permission Denial"); }))
            << invalid.err();
    EXPECT_EQ(1u, count(invalid.err(), "is not a filter spec")) << invalid.err();
    EXPECT_TRUE(contains(invalid.err(), "HostBinder W ")) << invalid.err();
    EXPECT_TRUE(contains(invalid.err(), "ANDROID_LOG_TAGS=\"IVSIMService:x *:s\""))
            << invalid.err();
}

TEST_F(ProgramsWithService, AFloodOfRefusalsCostsTheServicesLogACount) {
    Program& service = serve("vsim-flood", {});
    // It logs that it serves just after it is published: before that line, not in the run.
    ASSERT_TRUE(eventually([&] { return contains(service.err(), "serving \"vsim-flood\""); }));
    // The calls come from the test process itself, so the refusals carry its own pid, which |mine|
    // relies on.
    sp<IVSIMService> vsim = IVSIMService::asInterface(
            defaultServiceManager()->checkService(String16("vsim-flood")));
    ASSERT_TRUE(vsim != NULL);
    const int kCalls = 2000;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(PERMISSION_DENIED, vsim->sim_op("001"));
    // Another caller's refusal is a different line: the run ends and its count is written.
    Program other({kCli, "--service", "vsim-flood", "op", "001"});
    EXPECT_EQ(1, other.wait());
    // The newline closes the pattern, so that pid 12 isn't also found in a line ending in pid=123.
    const std::string mine =
            "uid=" + std::to_string(getuid()) + " pid=" + std::to_string(getpid()) + "\n";
    ASSERT_TRUE(eventually([&] { return contains(service.err(), "identical lines"); }))
            << service.err();
    const std::string log = service.err();
    EXPECT_EQ(1u, count(log, mine)) << log;
    // The first refusal is written in full and the repeats are counted: 2000 calls give one line
    // and "... 1999 identical lines".
    EXPECT_EQ(1u, count(log, " ... " + std::to_string(kCalls - 1) + " identical lines\n")) << log;
    // Written out, 2000 refusals would take well over 20000 bytes.
    EXPECT_LT(log.size(), 2048u) << log;
}

TEST_F(ProgramsWithService, QuietLeavesOnlyTheCommandsOwnLines) {
    serve("vsim-q", {"--grant", std::to_string(getuid())});
    // A setting that is not a number: the stand-in warns in vsim's own process.
    const std::vector<std::string> env = {"VSIM_BINDER_MAX_TRANSACTION=lots"};
    Program loud({kCli, "--service", "vsim-q", "text"}, env);
    EXPECT_EQ(0, loud.wait());
    // On the kernel's driver the sockets' settings are never read, and nothing warns.
    const char* const device = getenv("VSIM_BINDER_DEVICE");
    // An empty value counts as unset.
    if (device == NULL || *device == '\0') {
        EXPECT_TRUE(contains(loud.err(), "HostBinder W ")) << loud.err();
    }
    for (const char* where : {"before", "after"}) {
        std::vector<std::string> args = {kCli, "--service", "vsim-q", "text"};
        if (std::string(where) == "before") {
            // Index 1 is just behind the program's path, so -q comes before the other options here
            // and after the command below.
            args.insert(args.begin() + 1, "-q");
        } else {
            args.push_back("-q");
        }
        Program quiet(args, env);
        EXPECT_EQ(0, quiet.wait()) << where;
        // The bad setting is still in the environment, so the empty stderr is the work of -q.
        EXPECT_EQ("", quiet.err()) << where;
        EXPECT_EQ(0u, quiet.out().find("text: vsim example service: ")) << quiet.out();
    }
    // The command's own errors stay.
    Program missing({kCli, "-q", "--service", "vsim-none", "text"},
                    {"VSIM_BINDER_WAIT_MS=100", "VSIM_BINDER_MAX_TRANSACTION=lots"});
    // A service that isn't found gives status 3, unlike the 1 of a refused or failed call. The
    // message must start at position 0, so nothing was logged ahead of it.
    EXPECT_EQ(3, missing.wait());
    EXPECT_EQ(0u, missing.err().find("vsim: ")) << missing.err();
    EXPECT_TRUE(contains(missing.err(), "\"vsim-none\"")) << missing.err();
    EXPECT_FALSE(contains(missing.err(), "HostBinder")) << missing.err();
}

}  // namespace
}  // namespace android
