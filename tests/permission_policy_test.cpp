// The stand-in's permission policy, behind checkCallingPermission(): nothing is granted until a
// test or a service grants it.
#include <unistd.h>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>

namespace android {
namespace test {
namespace {

TEST(PermissionPolicyTest, NothingIsGrantedByDefault) {
    const String16 perm("com.example.permission.TEST");
    EXPECT_FALSE(checkPermission(perm, getpid(), getuid()));
    host::grantPermission(perm, 77);
    EXPECT_TRUE(checkPermission(perm, 1, 77));
    EXPECT_FALSE(checkPermission(String16("com.example.permission.TES"), 1, 77));
    EXPECT_FALSE(checkPermission(perm, 1, 78));
    host::revokePermission(perm, 77);
    EXPECT_FALSE(checkPermission(perm, 1, 77));
}

}  // namespace
}  // namespace test
}  // namespace android
