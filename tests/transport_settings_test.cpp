// The host transport's settings: defaults, ranges, the old name of the frame timeout, the
// host's own setter of the call timeout over the environment, and the binder directory's path.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <binder/HostBinder.h>
#include <gtest/gtest.h>

#include "host/base/Settings.h"
#include "host/sockets/WireFormat.h"

namespace android {
namespace host {
namespace {

// Puts environment variables in place, calls reloadSettings() and compares what a getter then
// returns with the wanted value. Both tests walk a table whose rows hold the variables and the
// expected result, and the loops take a row's variables away again before the next row. The
// environment and the loaded settings are shared by the whole process, so a row that left
// something behind could change the result of later rows and tests.
TEST(SettingsTest, DefaultsRangesAndNames) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;
        // Runs only after the row's variables are set and reloaded. Results are widened to long
        // long, so one table can hold byte sizes, counts and milliseconds.
        std::function<long long()> read;
        long long want;
    };
    // A value that is out of range or not a number gives the default, not the nearest limit: a
    // frame timeout of 0 reads as 5000 and a hold back of -1 as 100. Zero is a real value for the
    // hold back and the call timeout.
    const Case cases[] = {
            {"largest transaction", {}, [] { return maxTransactionSize(); }, 1040384},
            {"largest transaction, set",
             {{"VSIM_BINDER_MAX_TRANSACTION", "4096"}},
             [] { return maxTransactionSize(); },
             4096},
            {"frame timeout", {}, [] { return frameTimeoutMillis(); }, 5000},
            {"frame timeout, set",
             {{"VSIM_BINDER_FRAME_TIMEOUT_MS", "700"}},
             [] { return frameTimeoutMillis(); },
             700},
            {"frame timeout by its old name",
             {{"VSIM_BINDER_IO_TIMEOUT_MS", "800"}},
             [] { return frameTimeoutMillis(); },
             800},
            {"frame timeout: the new name wins",
             {{"VSIM_BINDER_FRAME_TIMEOUT_MS", "700"}, {"VSIM_BINDER_IO_TIMEOUT_MS", "800"}},
             [] { return frameTimeoutMillis(); },
             700},
            {"frame timeout out of range",
             {{"VSIM_BINDER_FRAME_TIMEOUT_MS", "0"}},
             [] { return frameTimeoutMillis(); },
             5000},
            {"idle timeout", {}, [] { return idleTimeoutMillis(); }, 60000},
            {"connections per uid", {}, [] { return maxConnectionsPerUid(); }, 64},
            {"connections per uid, not a number",
             {{"VSIM_BINDER_MAX_CONNECTIONS_PER_UID", "many"}},
             [] { return maxConnectionsPerUid(); },
             64},
            {"hold back", {}, [] { return holdBackMillis(); }, 100},
            {"hold back: 0 holds nobody back",
             {{"VSIM_BINDER_HOLD_BACK_MS", "0"}},
             [] { return holdBackMillis(); },
             0},
            {"hold back out of range",
             {{"VSIM_BINDER_HOLD_BACK_MS", "-1"}},
             [] { return holdBackMillis(); },
             100},
            {"unread reply bytes", {}, [] { return maxUnreadReplyBytes(); }, 1048576},
            {"call timeout: for ever", {}, [] { return callTimeoutMillis(); }, 0},
            {"call timeout, set",
             {{"VSIM_BINDER_CALL_TIMEOUT_MS", "300"}},
             [] { return callTimeoutMillis(); },
             300},
            {"call timeout: 0 is for ever",
             {{"VSIM_BINDER_CALL_TIMEOUT_MS", "0"}},
             [] { return callTimeoutMillis(); },
             0},
            {"call timeout: the setter wins",
             {{"VSIM_BINDER_CALL_TIMEOUT_MS", "300"}},
             [] {
                 setCallTimeoutMillis(25);
                 // Read before the setter is called again, so the row compares 25 and not what the
                 // second call leaves.
                 const int ms = callTimeoutMillis();
                 // The loop undoes only environment variables, so a row that calls the setter has
                 // to do its own clearing up.
                 setCallTimeoutMillis(-1);
                 return ms;
             },
             25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : c.env) setenv(e.first, e.second, 1);
        reloadSettings();
        // A failed EXPECT goes on to the lines below; an ASSERT would leave the test with the
        // row's variables still set.
        EXPECT_EQ(c.want, c.read());
        for (const auto& e : c.env) unsetenv(e.first);
        // Without this second reload the last row's values would stay loaded after its variables
        // are gone.
        reloadSettings();
    }
    EXPECT_EQ(kReceiveBufferSize, kDefaultMaxTransaction);
}

// A relative directory is the working directory's, as a user at a shell means it.
TEST(SettingsTest, TheBinderDirectoryIsAnAbsolutePath) {
    char cwd[PATH_MAX];
    // The wanted paths below are built from this directory, so the test stops if it cannot be had.
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)) != NULL);
    const std::string here = cwd;
    const std::string uid = std::to_string(getuid());
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string want;
        bool isDefault;
    };
    // Only a leading "./" or a lone "." is dropped; ".." stays in the path as written, so
    // "../binder" under /a/b becomes /a/b/../binder.
    const Case cases[] = {
            {{{"VSIM_BINDER_DIR", "/srv/vsim"}}, "/srv/vsim", false},
            {{{"VSIM_BINDER_DIR", "binder"}}, here + "/binder", false},
            {{{"VSIM_BINDER_DIR", "./binder"}}, here + "/binder", false},
            {{{"VSIM_BINDER_DIR", "."}}, here, false},
            {{{"VSIM_BINDER_DIR", "../binder"}}, here + "/../binder", false},
            {{{"VSIM_BINDER_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
             "/run/user/7/vsim-binder",
             true},
            // XDG_RUNTIME_DIR must be absolute, or it is not taken at all.
            {{{"XDG_RUNTIME_DIR", "run"}}, "/tmp/vsim-binder-" + uid, true},
    };
    const char* const kNames[] = {"VSIM_BINDER_DIR", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : kNames) {
        // Copied into a string because the pointer from getenv() may not outlive the setenv() and
        // unsetenv() calls below.
        if (getenv(name) != NULL) saved.push_back(std::make_pair(name, std::string(getenv(name))));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Clears both names, not just the row's own, so that the caller's XDG_RUNTIME_DIR cannot
        // decide a row that does not set it.
        for (const char* name : kNames) unsetenv(name);
        for (const auto& e : c.env) setenv(e.first, e.second, 1);
        reloadSettings();
        // Starts as the opposite of the wanted answer, so a call that never writes the flag fails
        // the check.
        bool isDefault = !c.isDefault;
        EXPECT_EQ(c.want, binderDirSetting(&isDefault));
        EXPECT_EQ(c.isDefault, isDefault);
        for (const auto& e : c.env) unsetenv(e.first);
    }
    // The last row has removed its variables, so a name the caller had not set stays unset here.
    for (const auto& e : saved) setenv(e.first, e.second.c_str(), 1);
    reloadSettings();
}

}  // namespace
}  // namespace host
}  // namespace android
