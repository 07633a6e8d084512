// The stand-in's system properties (cutils), which the proxy reads "ro.build.id" from.
#include <cutils/properties.h>

#include <string>

#include <gtest/gtest.h>

namespace android {
namespace test {
namespace {

TEST(PropertiesTest, StoreReadsBackAndBoundsItsValues) {
    char value[PROPERTY_VALUE_MAX];
    // The result is the length of what was copied, here the three characters of the default.
    EXPECT_EQ(3, property_get("test.unset.key", value, "def"));
    EXPECT_STREQ("def", value);
    EXPECT_EQ(0, property_set("test.key", "MMB29M"));
    EXPECT_EQ(6, property_get("test.key", value, ""));
    EXPECT_STREQ("MMB29M", value);

    EXPECT_EQ(-1, property_set(std::string(PROPERTY_KEY_MAX, 'k').c_str(), "v"));
    // PROPERTY_VALUE_MAX counts the terminating null, so a value of that many characters is
    // refused and one character less, as below, is the longest that is stored and read back whole.
    EXPECT_EQ(-1, property_set("test.key", std::string(PROPERTY_VALUE_MAX, 'v').c_str()));
    EXPECT_EQ(0, property_set("test.key", std::string(PROPERTY_VALUE_MAX - 1, 'v').c_str()));
    EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("test.key", value, ""));
}

}  // namespace
}  // namespace test
}  // namespace android
