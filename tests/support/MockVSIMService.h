// A GoogleMock implementation of the service, to state what reaches the implementation.
#ifndef VSIM_TESTING_MOCK_VSIM_SERVICE_H
#define VSIM_TESTING_MOCK_VSIM_SERVICE_H

#include <gmock/gmock.h>
#include <vsim/IVSIMService.h>

namespace android {
namespace test {

// Stands in for the service with gmock methods, so a test sets what each call expects and returns.
// Without an action, gmock's built-in defaults apply: null from the pointer methods, 0 from the
// int ones. auth() and enroll() are overloaded, so an expectation has to give arguments that pick
// one.
class MockVSIMService : public BnVSIMService {
public:
    MOCK_METHOD(char*, auth, (const char* imsi, const char* apdu), (override));
    MOCK_METHOD(char*, auth,
                (const char* imsi, const char* apdu, unsigned int len, unsigned char* data),
                (override));
    MOCK_METHOD(char*, enroll, (), (override));
    MOCK_METHOD(char*, enroll, (int arg), (override));
    MOCK_METHOD(int, get_value, (), (override));
    // No length comes with the pointer, so a matcher on the contents must know how many bytes to
    // read.
    MOCK_METHOD(int, sim_add_v1, (const unsigned char* info), (override));
    MOCK_METHOD(int, sim_add_v2, (const unsigned char* info), (override));
    MOCK_METHOD(int, sim_add_v3, (const unsigned char* info), (override));
    // A plain pointer as the expected argument compares addresses; StrEq() compares the text.
    MOCK_METHOD(int, sim_op, (const char* imsi), (override));
    MOCK_METHOD(unsigned char*, sim_get, (const char* imsi), (override));
    MOCK_METHOD(char*, get_text, (), (override));
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_MOCK_VSIM_SERVICE_H
