// A private binder directory: made fresh under /tmp, set as VSIM_BINDER_DIR for this process and
// the processes it starts, and removed with everything in it at the end. Services and clients
// started meanwhile meet there and nowhere else.
#ifndef VSIM_TESTING_BINDER_DIR_H
#define VSIM_TESTING_BINDER_DIR_H

#include <string>

namespace android {
namespace test {

class BinderDir {
public:
    // |prefix| starts the directory's name, e.g. "vsim-e2e" for /tmp/vsim-e2e-XXXXXX.
    explicit BinderDir(const char* prefix = "vsim-test");
    // remove(), with a line on stderr when that fails.
    ~BinderDir();

    // False when no directory could be made (said on stderr).
    bool ok() const { return !mPath.empty(); }
    const std::string& path() const { return mPath; }
    // Where the service published as |name| listens.
    std::string socket(const std::string& name) const { return mPath + "/" + name; }

    // Removes the directory with what it holds and puts VSIM_BINDER_DIR back as it was; false when
    // something could not be removed. Once removed, nothing is left to do at destruction.
    bool remove();

private:
    BinderDir(const BinderDir&) = delete;
    BinderDir& operator=(const BinderDir&) = delete;

    std::string mPath;
    bool mEnvSet = false;
    bool mHadPrevious = false;
    std::string mPrevious;  // VSIM_BINDER_DIR before this one
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_BINDER_DIR_H
