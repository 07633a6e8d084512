// End to end: the vsim command against vsim-service, by its exit status.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace android {
namespace e2e {
namespace {

class CliTest : public ServiceFixture {};

TEST_F(CliTest, ExitStatusTellsWhatHappened) {
    startGranted();
    const std::string info = mDir.path() + "/info-v2.bin";
    {
        std::vector<unsigned char> v2 = exampleInfo(2, "00101");
        FILE* f = fopen(info.c_str(), "wb");
        ASSERT_TRUE(f != NULL);
        fwrite(v2.data(), 1, v2.size(), f);
        fclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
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
    setenv("VSIM_BINDER_WAIT_MS", "100", 1);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        EXPECT_EQ(c.status, runInChild([&] {
                      const int devnull = open("/dev/null", O_WRONLY);
                      dup2(devnull, 1);
                      dup2(devnull, 2);
                      std::vector<char*> argv = {const_cast<char*>(cli.c_str())};
                      for (const std::string& a : c.args)
                          argv.push_back(const_cast<char*>(a.c_str()));
                      argv.push_back(NULL);
                      execv(argv[0], argv.data());
                      return 127;
                  }));
    }
    unsetenv("VSIM_BINDER_WAIT_MS");
}

}  // namespace
}  // namespace e2e
}  // namespace android
