// The Binder thread pool: how many threads it runs as its count is set before and after it
// starts, and their names. Each case runs in a child process, whose pool lives until it exits.
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include <binder/ProcessState.h>

#include "e2e_fixture.h"

namespace android {
namespace e2e {
namespace {

// The names of this process's threads that start with "Binder_".
std::set<std::string> poolThreadNames() {
    std::set<std::string> names;
    DIR* const d = opendir("/proc/self/task");
    if (d == NULL) return names;
    while (dirent* entry = readdir(d)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, 7, "Binder_") == 0) names.insert(name);
    }
    closedir(d);
    return names;
}

std::set<std::string> namesUpTo(int n) {
    std::set<std::string> names;
    for (int i = 1; i <= n; ++i) {
        char name[16];
        snprintf(name, sizeof(name), "Binder_%X", i);
        names.insert(name);
    }
    return names;
}

std::string join(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += " " + n;
    return s;
}

TEST(ThreadPoolTest, CountSetBeforeAndAfterTheStartNamesThreadsInHexadecimal) {
    struct Case {
        const char* what;
        size_t before;   // set before startThreadPool()
        int started;     // pool threads then
        size_t after;    // set once it runs
        int afterwards;  // pool threads then
    };
    const Case cases[] = {
            {"three, then grown to twelve", 3, 3, 12, 12},
            {"twelve, then lowered to five", 12, 12, 5, 12},
            {"zero: the first thread all the same", 0, 1, 2, 2},
            {"the default fifteen", 15, 15, 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, runInChild([&] {
                      test::ChildChecks checks;
                      sp<ProcessState> ps = ProcessState::self();
                      checks.expect(ps->setThreadPoolMaxThreadCount(c.before) == NO_ERROR,
                                    "set before");
                      ps->startThreadPool();
                      ps->startThreadPool();  // a second start does nothing
                      std::set<std::string> names = poolThreadNames();
                      // On the driver the pool starts with one thread and the driver asks for
                      // the others when it has work for them: the names are a start of the
                      // sequence, up to the count.
                      auto named = [&](const std::set<std::string>& got, size_t count) {
                          if (!onDriver()) return got == namesUpTo(static_cast<int>(count));
                          return got.count("Binder_1") == 1 &&
                                 got == namesUpTo(static_cast<int>(got.size())) &&
                                 got.size() <= std::max<size_t>(count, 1) + 1;
                      };
                      checks.expect(named(names, c.started), "started:" + join(names));
                      checks.expect(ps->setThreadPoolMaxThreadCount(c.after) == NO_ERROR,
                                    "set after");
                      names = poolThreadNames();
                      checks.expect(named(names, c.afterwards), "afterwards:" + join(names));
                      return checks.failures;
                  }));
    }
}

}  // namespace
}  // namespace e2e
}  // namespace android
