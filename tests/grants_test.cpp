// The example service's grants: what --grant and a grants file accept, and that a line which is
// not exactly a grant grants nothing.
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

#include "Grants.h"

namespace android {
namespace example {
namespace {

// Checks grant parsing at three levels: parseGrant() on single strings, readGrants() on text
// served from memory, and loadGrants() on paths. Failures are compared by the start of their
// reason, and the tests also check that a failed call leaves the caller's grant or vector as it
// was. The name of uid 0 is looked up here so that the cases with a user name do not depend on the
// account being called root.
std::string rootName() {
    const passwd* const pw = getpwuid(0);
    // Without an entry for uid 0 the cases still run with "root". The name is copied into the
    // string, because getpwuid() may reuse its storage.
    return pw != NULL ? pw->pw_name : "root";
}

TEST(ExampleGrants, AGrantIsAUidAndAPermissionAndNothingElse) {
    // 4294967294 is the highest uid accepted; 4294967295 is (uid_t)-1, the value that POSIX calls
    // use for "no uid". "-1" is not all digits, so it is looked up as a user name and fails as
    // one. Strings holding a NUL are built with an explicit length, since a plain literal would
    // end at the NUL and look valid.
    const struct {
        std::string text;
        bool ok;
        uid_t uid;
        const char* permission;  // or the start of the reason
    } cases[] = {
            {"1001", true, 1001, VSIM_PERMISSION},
            {"0", true, 0, VSIM_PERMISSION},
            {"1001=com.example.P", true, 1001, "com.example.P"},
            {"1001 com.example.P", true, 1001, "com.example.P"},
            {"1001\t \tcom.example.P", true, 1001, "com.example.P"},
            {rootName(), true, 0, VSIM_PERMISSION},
            {rootName() + "=com.example.P", true, 0, "com.example.P"},
            {"4294967294", true, 4294967294u, VSIM_PERMISSION},
            {"", false, 0, "not UID"},
            {"=com.example.P", false, 0, "not UID"},
            {"1001=", false, 0, "not UID"},
            {"1001==P", false, 0, "not UID"},
            {"1001= P", false, 0, "not UID"},
            {"1001 = P", false, 0, "not UID"},
            {"1001 P extra", false, 0, "not UID"},
            {"1001 P=Q", false, 0, "not UID"},
            {std::string("1001 P\x01"), false, 0, "not UID"},
            {std::string("1001\0", 5), false, 0, "not UID"},
            {std::string("1001 P\0Q", 8), false, 0, "not UID"},
            {"4294967295", false, 0, "uid 4294967295 is out of range"},
            {"99999999999999999999", false, 0, "uid 99999999999999999999 is out of range"},
            {"-1", false, 0, "no such user -1"},
            {"nosuchuser-vsim", false, 0, "no such user nosuchuser-vsim"},
            {"nosuchuser-vsim=P", false, 0, "no such user nosuchuser-vsim"},
    };
    for (const auto& c : cases) {
        // Values that no case expects, so a failed parse that writes the uid, or a good one that
        // does not, shows up below.
        Grant grant{12345, "unchanged"};
        std::string why;
        EXPECT_EQ(c.ok, parseGrant(c.text, &grant, &why)) << "\"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(c.uid, grant.uid) << c.text;
            EXPECT_EQ(c.permission, grant.permission) << c.text;
        } else {
            // A position of 0 means that the reason starts with the expected text; more may follow
            // it.
            EXPECT_EQ(0u, why.find(c.permission)) << "\"" << c.text << "\": " << why;
            EXPECT_EQ(12345u, grant.uid) << c.text;
        }
    }
}

// readGrants() over |text| as a file's content.
bool read(const std::string& text, std::vector<Grant>* grants, std::string* why) {
    // Mode "r" does not write to the buffer, which makes the const_cast acceptable. The size is
    // passed, so a NUL inside the text reaches the reader. The stream reads |text| in place and is
    // closed before returning.
    FILE* const f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (f == NULL) {
        // Records a failure as well as returning false, or a test that expects read() to fail
        // would pass here for the wrong reason.
        ADD_FAILURE() << "fmemopen: " << strerror(errno);
        return false;
    }
    // "grants" is the name that reasons begin with, as in "grants:3: not UID".
    const bool ok = readGrants(f, "grants", grants, why);
    fclose(f);
    return ok;
}

TEST(ExampleGrants, AFileHoldsGrantsCommentsAndBlankLines) {
    const std::string text =
            "# grants of the example service\n"
            "\n"
            "1001\n"
            "  1002 com.example.P   # a comment after a grant\n"
            "\t1003=com.example.Q\r\n"
            "   \t \n"
            "#1004\n"
            "1005";  // no newline at the end
    // The entry already present shows that reading appends: 1 old entry plus 1001, 1002, 1003 and
    // 1005 makes the 5 expected below, while "#1004" adds none.
    std::vector<Grant> grants{{7, "already there"}};
    std::string why;
    ASSERT_TRUE(read(text, &grants, &why)) << why;
    ASSERT_EQ(5u, grants.size());
    EXPECT_EQ(7u, grants[0].uid);
    EXPECT_EQ(1001u, grants[1].uid);
    EXPECT_EQ(VSIM_PERMISSION, grants[1].permission);
    EXPECT_EQ(1002u, grants[2].uid);
    EXPECT_EQ("com.example.P", grants[2].permission);
    EXPECT_EQ(1003u, grants[3].uid);
    // Exact equality also proves that the '\r' before the newline is not part of the permission.
    EXPECT_EQ("com.example.Q", grants[3].permission);
    EXPECT_EQ(1005u, grants[4].uid);
}

TEST(ExampleGrants, ALongCommentLineIsReadWhole) {
    // 516 characters: a reader with a 512-byte buffer would see "1001" as a line of its own.
    std::string comment = "#";
    comment += std::string(511, 'x');
    comment += "1001";
    ASSERT_EQ(516u, comment.size());
    std::vector<Grant> grants;
    std::string why;
    ASSERT_TRUE(read(comment + "\n", &grants, &why)) << why;
    EXPECT_TRUE(grants.empty());
    // Nor does a long grant line split: the whole line is one malformed grant.
    const std::string longGrant = "1001 " + std::string(600, 'p') + " 1002\n";
    EXPECT_FALSE(read(longGrant, &grants, &why));
    EXPECT_TRUE(grants.empty());
    // A long valid line is one grant.
    ASSERT_TRUE(read("1001 " + std::string(600, 'p') + "\n", &grants, &why)) << why;
    // The vector is still empty after the failed read above, so this one entry comes from the line
    // just read.
    ASSERT_EQ(1u, grants.size());
    EXPECT_EQ(600u, grants[0].permission.size());
}

TEST(ExampleGrants, AMalformedLineStopsTheFileWithItsNumber) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
            {"1001\n1002\n1003 a b\n1004\n", "grants:3: not UID"},
            {"1001\nnosuchuser-vsim\n", "grants:2: no such user nosuchuser-vsim"},
            {"# only\n\n  =P\n", "grants:3: not UID"},
            {"1001,1002\n", "grants:1: no such user 1001,1002"},
    };
    for (const auto& c : cases) {
        std::vector<Grant> grants;
        std::string why;
        EXPECT_FALSE(read(c.text, &grants, &why)) << c.text;
        EXPECT_EQ(0u, why.find(c.why)) << c.text << ": " << why;
        EXPECT_TRUE(grants.empty()) << c.text;  // nothing of the file, not even its good lines
    }
    // 13 bytes: "1001\n" is 5, "1002" 4, then the NUL, the space, 'x' and '\n'. A reader that took
    // the NUL for the end of the line would accept 1002.
    const std::string withNul("1001\n1002\0 x\n", 13);
    std::vector<Grant> grants;
    std::string why;
    EXPECT_FALSE(read(withNul, &grants, &why));
    EXPECT_EQ(0u, why.find("grants:2: not UID")) << why;
}

TEST(ExampleGrants, AFileThatCannotBeReadSaysWhy) {
    std::vector<Grant> grants;
    std::string why;
    EXPECT_FALSE(loadGrants("/nonexistent/grants", &grants, &why));
    EXPECT_EQ("/nonexistent/grants: No such file or directory", why);
    // On Linux a directory can be opened for reading and fails at the first read, so this covers a
    // read error where the path above covers an open error.
    EXPECT_FALSE(loadGrants("/", &grants, &why));
    EXPECT_EQ("/: Is a directory", why);
    EXPECT_TRUE(grants.empty());
}

}  // namespace
}  // namespace example
}  // namespace android
