// An implementation whose every operation answers at once with a fixed, well-formed result, so
// that a benchmark measures the call and not the work behind it, and a fuzzer's seed finds every
// field of every reply filled. The results are public, to be changed before the service is
// called; strings and records go out as fresh heap copies, as the stub frees them.
#ifndef VSIM_TESTING_NULL_VSIM_SERVICE_H
#define VSIM_TESTING_NULL_VSIM_SERVICE_H

#include <stdint.h>

#include <string>

#include <vsim/IVSIMService.h>

namespace android {
namespace test {

class NullVSIMService : public BnVSIMService {
public:
    char* auth(const char* imsi, const char* apdu) override;
    char* auth(const char* imsi, const char* apdu, unsigned int len, unsigned char* data) override;
    // enroll(ENROLL_DEFAULT), as the proxy sends it.
    char* enroll() override;
    char* enroll(int arg) override;
    int get_value() override;
    int sim_add_v1(const unsigned char* info) override;
    int sim_add_v2(const unsigned char* info) override;
    int sim_add_v3(const unsigned char* info) override;
    int sim_op(const char* imsi) override;
    unsigned char* sim_get(const char* imsi) override;
    char* get_text() override;

    std::string mAuthResult = "9000";        // both forms of auth()
    std::string mEnrollResult = "enrolled";  // both forms of enroll()
    std::string mText = "text";              // get_text()
    int mValue = 42;                         // get_value()
    int mStatus = 0;                         // sim_add_v1/v2/v3() and sim_op()
    // sim_get(): a record of this version, of its version's size, 0x5a behind the version; NULL
    // for 0.
    uint32_t mRecordVersion = 1;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_NULL_VSIM_SERVICE_H
