// The test-support library itself, where a fault would hide another: a child's report, the
// binder directory's lifetime, statuses by name, frames split back apart, the resident memory of
// one file's mappings.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <binder/HostBinder.h>
#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

#include "support/BinderDir.h"
#include "support/ChildProcess.h"
#include "support/ProcessStats.h"
#include "support/StatusName.h"
#include "support/WireFrames.h"

namespace android {
namespace test {
namespace {

struct Counts {
    int calls;
    int failed;
};

TEST(SupportTest, ReportingChildHandsBackItsReport) {
    ReportingChild<Counts> child;
    // getpid() is never 0, so the child reports {7, 1}. Both numbers differ from the zeros that
    // |counts| starts with, so a report that was not copied out would show.
    ASSERT_TRUE(child.start([] { return Counts{7, getpid() != 0 ? 1 : 2}; }));
    Counts counts = {0, 0};
    ASSERT_TRUE(child.collect(Deadline(20000), &counts));
    EXPECT_EQ(7, counts.calls);
    EXPECT_EQ(1, counts.failed);

    // A child that never finishes is killed at the deadline and reports nothing.
    ReportingChild<Counts> stuck;
    ASSERT_TRUE(stuck.start([] {
        // pause() returns after a handled signal, hence the loop. The return behind it is never
        // reached and only gives the lambda its type.
        for (;;) pause();
        return Counts{0, 0};
    }));
    // Taken before collect(), after which pid() is -1.
    const pid_t pid = stuck.pid();
    EXPECT_FALSE(stuck.collect(Deadline(50), &counts));
    EXPECT_EQ(-1, stuck.pid());
    // Signal 0 is not delivered, it only asks whether the process exists. A killed child that
    // nobody waited for still does, so failure here shows more than that it died.
    EXPECT_NE(0, kill(pid, 0));  // reaped
}

TEST(SupportTest, BinderDirIsSetForChildrenAndGoesWithWhatItHolds) {
    // Set to a known value first, so that putting it back can be told from merely unsetting it.
    setenv("VSIM_BINDER_DIR", "/before", 1);
    BinderDir dir("vsim-support-test");
    ASSERT_TRUE(dir.ok());
    ASSERT_NE(nullptr, getenv("VSIM_BINDER_DIR"));
    EXPECT_EQ(dir.path(), getenv("VSIM_BINDER_DIR"));
    EXPECT_EQ(dir.path(), host::binderDirectory());
    EXPECT_EQ(dir.path() + "/vsim", dir.socket("vsim"));
    const std::string inner = dir.path() + "/inner";
    ASSERT_EQ(0, mkdir(inner.c_str(), 0700));
    ASSERT_EQ(0, symlink("/tmp", (inner + "/link").c_str()));  // removed, not followed

    // Copied so that the check after remove() does not depend on what path() returns by then.
    const std::string path = dir.path();
    EXPECT_TRUE(dir.remove());
    EXPECT_NE(0, access(path.c_str(), F_OK));
    EXPECT_EQ(0, access("/tmp", F_OK));
    // Back to what it was.
    ASSERT_NE(nullptr, getenv("VSIM_BINDER_DIR"));
    EXPECT_STREQ("/before", getenv("VSIM_BINDER_DIR"));
    EXPECT_EQ("/before", host::binderDirectory());
    // The environment belongs to the whole process, so later tests would otherwise start with
    // /before.
    unsetenv("VSIM_BINDER_DIR");
    host::reloadSettings();
}

TEST(SupportTest, StatusesAreDescribedByName) {
    EXPECT_EQ("0 (NO_ERROR)", describeStatus(NO_ERROR));
    EXPECT_EQ("-1 (PERMISSION_DENIED)", describeStatus(PERMISSION_DENIED));
    EXPECT_EQ("-32 (DEAD_OBJECT)", describeStatus(DEAD_OBJECT));
    EXPECT_EQ("-65530 (ERR_SIM_INFO_INVALID)", describeStatus(ERR_SIM_INFO_INVALID));
    // A number without a name is described by its digits alone, and statusName() gives null for
    // it.
    EXPECT_EQ("9", describeStatus(9));
    EXPECT_EQ(nullptr, statusName(9));
}

TEST(SupportTest, FramesSplitBackIntoWhatWasWritten) {
    std::vector<uint8_t> bytes = transactionFrame(3, 1, {1, 2, 3, 4});
    const std::vector<uint8_t> reply = replyFrame(DEAD_OBJECT);
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    std::vector<WireFrame> frames;
    // The limit is inclusive: 4 is just the first frame's payload, and the 3 further down refuses
    // it.
    ASSERT_TRUE(splitFrames(bytes, 4, &frames));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(kWireTransaction, frames[0].type);
    EXPECT_EQ(3u, frames[0].code);
    EXPECT_EQ(1u, frames[0].flags);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), frames[0].payload);
    EXPECT_EQ(kWireReply, frames[1].type);
    EXPECT_EQ(static_cast<uint32_t>(DEAD_OBJECT), frames[1].code);
    EXPECT_TRUE(frames[1].payload.empty());

    // Cut short, or past the limit: not whole frames.
    std::vector<WireFrame> none;
    // The reply has no payload, so the missing byte is the last of its header. The transaction
    // before it is whole and has already been added to |none| when the split fails.
    EXPECT_FALSE(splitFrames(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), 4, &none));
    EXPECT_FALSE(splitFrames(bytes, 3, &none));
}

// What the load tool reads of a receive buffer's pages: only the mappings of the file named, and
// only their pages that are there.
TEST(SupportTest, MappedResidentMemoryCountsOneFilesPages) {
    char path[] = "/tmp/vsim-support-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const size_t size = 256 * 1024;
    ASSERT_EQ(0, ftruncate(fd, size));
    void* const map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, map);
    const long untouched = mappedResidentKb(getpid(), path);
    memset(map, 1, 64 * 1024);
    const long touched = mappedResidentKb(getpid(), path);
    EXPECT_GE(untouched, 0);
    EXPECT_GE(touched, untouched + 64);
    EXPECT_LT(touched, static_cast<long>(size / 1024) + 1);
    EXPECT_EQ(0, mappedResidentKb(getpid(), "/no/such/file"));
    munmap(map, size);
    close(fd);
    unlink(path);
    EXPECT_EQ(0, mappedResidentKb(getpid(), path));
    EXPECT_EQ(-1, mappedResidentKb(-1, path));
}

}  // namespace
}  // namespace test
}  // namespace android
