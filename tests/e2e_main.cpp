// The end-to-end tests, and the probe service they start from this same binary.
#include <string.h>

#include <gtest/gtest.h>

namespace android {
namespace e2e {
int serveProbe(const char* name);
int serveMortal(const char* name);
}  // namespace e2e
}  // namespace android

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--serve-probe") == 0) {
        return android::e2e::serveProbe(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "--serve-mortal") == 0) {
        return android::e2e::serveMortal(argv[2]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
