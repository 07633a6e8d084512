/*
 * Each table row pairs two checks that a parameterised test runs through function pointers: one
 * for a call that failed, one for a call that reached the mock. The second sets its expectation
 * before it makes the call, then compares the result with what the mock gave. Both own the strings
 * and records they receive and free them, whether or not the comparison held. The arguments are
 * shared constants at namespace scope, so the expectation and the call name the same values.
 */
#include "OperationTable.h"

#include <stdlib.h>

#include <vector>

#include "IsStatus.h"
#include "SimData.h"

namespace android {
namespace test {

namespace {

using ::testing::Return;
using ::testing::StrEq;

// Strings are matched by content with StrEq, so a copy made on the way passes as well.
const char kImsi[] = "001";
const char kApdu[] = "00A4";
const int kEnrollArg = 5;
// Matched by address, as a plain pointer argument is, so a copy with equal bytes would not meet
// the expectation.
unsigned char sBlock[2] = {5, 6};

// A block large enough for every upload, of a version none of them has: nothing filters a
// direct call, and a refused or failed one never reaches a service.
const std::vector<unsigned char>& info() {
    // Built once and then kept, so data() gives the same address in the expectation and in the
    // call, which the sim_add rows compare as pointers.
    static const std::vector<unsigned char> sInfo = simInfo(9, SIM_INFO_V2_SIZE);
    return sInfo;
}

void expectNullString(char* s) {
    EXPECT_EQ(nullptr, s);
    // Does nothing for the expected NULL; a string that came back against expectation is released
    // here.
    free(s);
}

// The implementation's string, handed on unchanged.
void expectString(char* s, const char* expected) {
    // Takes a NULL |s| as a mismatch rather than reading it, and does not end the function, so the
    // free() below is reached either way.
    EXPECT_STREQ(expected, s);
    free(s);
}

}  // namespace

// The bound is repeated in the header's declaration, so a new row means changing both. The lambdas
// capture nothing, which is what lets them convert to plain function pointers; anything they use
// must be a parameter or have static storage. A failure check leaves its status unnamed where the
// result cannot carry one.
const Operation kOperations[11] = {
        {"auth", nullptr, [](IVSIMService& s, status_t) { expectNullString(s.auth(kImsi, kApdu)); },
         [](MockVSIMService& impl, IVSIMService& s) {
             // The string is made inside the action, when the call arrives, so nothing is
             // allocated if the call never comes. expectString() frees it.
             EXPECT_CALL(impl, auth(StrEq(kImsi), StrEq(kApdu)))
                     .WillOnce([](const char*, const char*) { return heapString("two"); });
             expectString(s.auth(kImsi, kApdu), "two");
         }},
        {"auth_block", nullptr,
         [](IVSIMService& s, status_t) {
             expectNullString(s.auth(kImsi, kApdu, sizeof(sBlock), sBlock));
         },
         [](MockVSIMService& impl, IVSIMService& s) {
             // 2u is sizeof(sBlock). The number of arguments picks the overload, so a call that
             // landed in the two-argument auth() would leave this expectation unmet.
             EXPECT_CALL(impl, auth(StrEq(kImsi), StrEq(kApdu), 2u, sBlock))
                     .WillOnce([](const char*, const char*, unsigned int, unsigned char*) {
                         return heapString("four");
                     });
             expectString(s.auth(kImsi, kApdu, sizeof(sBlock), sBlock), "four");
         }},
        {"enroll", nullptr, [](IVSIMService& s, status_t) { expectNullString(s.enroll()); },
         [](MockVSIMService& impl, IVSIMService& s) {
             EXPECT_CALL(impl, enroll()).WillOnce([] { return heapString("e"); });
             expectString(s.enroll(), "e");
         }},
        {"enroll_arg", nullptr,
         [](IVSIMService& s, status_t) { expectNullString(s.enroll(kEnrollArg)); },
         [](MockVSIMService& impl, IVSIMService& s) {
             EXPECT_CALL(impl, enroll(kEnrollArg)).WillOnce([](int) { return heapString("e5"); });
             expectString(s.enroll(kEnrollArg), "e5");
         }},
        {"get_value", nullptr, [](IVSIMService& s, status_t) { EXPECT_EQ(0, s.get_value()); },
         [](MockVSIMService& impl, IVSIMService& s) {
             // Any nonzero value would do: 0 is what a failed call gives, so 7 can only have come
             // from the mock.
             EXPECT_CALL(impl, get_value()).WillOnce(Return(7));
             EXPECT_EQ(7, s.get_value());
         }},
        {"sim_add_v1", nullptr,
         [](IVSIMService& s, status_t status) {
             EXPECT_THAT(s.sim_add_v1(info().data()), IsStatus(status));
         },
         [](MockVSIMService& impl, IVSIMService& s) {
             EXPECT_CALL(impl, sim_add_v1(info().data())).WillOnce(Return(ERR_SIM_INFO_INVALID));
             EXPECT_THAT(s.sim_add_v1(info().data()), IsStatus(ERR_SIM_INFO_INVALID));
         }},
        {"sim_add_v2", nullptr,
         [](IVSIMService& s, status_t status) {
             EXPECT_THAT(s.sim_add_v2(info().data()), IsStatus(status));
         },
         [](MockVSIMService& impl, IVSIMService& s) {
             // The results differ from row to row, here 2, then 3 and -9, so one taken from
             // another operation would not pass.
             EXPECT_CALL(impl, sim_add_v2(info().data())).WillOnce(Return(2));
             EXPECT_EQ(2, s.sim_add_v2(info().data()));
         }},
        {"sim_add_v3", nullptr,
         [](IVSIMService& s, status_t status) {
             EXPECT_THAT(s.sim_add_v3(info().data()), IsStatus(status));
         },
         [](MockVSIMService& impl, IVSIMService& s) {
             EXPECT_CALL(impl, sim_add_v3(info().data())).WillOnce(Return(3));
             EXPECT_EQ(3, s.sim_add_v3(info().data()));
         }},
        {"sim_op", nullptr,
         [](IVSIMService& s, status_t status) { EXPECT_THAT(s.sim_op(kImsi), IsStatus(status)); },
         [](MockVSIMService& impl, IVSIMService& s) {
             EXPECT_CALL(impl, sim_op(StrEq(kImsi))).WillOnce(Return(-9));
             EXPECT_EQ(-9, s.sim_op(kImsi));
         }},
        {"sim_get", "sim_get, sim size is illegal 0",
         [](IVSIMService& s, status_t) {
             unsigned char* record = s.sim_get(kImsi);
             EXPECT_EQ(nullptr, record);
             free(record);
         },
         [](MockVSIMService& impl, IVSIMService& s) {
             // Any version and size: nothing filters a direct call.
             unsigned char* mine = heapRecord(7, 10);
             // The record is made beforehand because its address is the expected result. WillOnce
             // gives it out a single time, and it is freed through the returned pointer.
             EXPECT_CALL(impl, sim_get(StrEq(kImsi))).WillOnce(Return(mine));
             unsigned char* record = s.sim_get(kImsi);
             EXPECT_EQ(mine, record);
             free(record);
         }},
        {"get_text", nullptr, [](IVSIMService& s, status_t) { expectNullString(s.get_text()); },
         [](MockVSIMService& impl, IVSIMService& s) {
             EXPECT_CALL(impl, get_text()).WillOnce([] { return heapString("t"); });
             expectString(s.get_text(), "t");
         }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// binds the first field of each row.
std::string operationName(const ::testing::TestParamInfo<Operation>& info) {
    return info.param.name;
}

}  // namespace test
}  // namespace android
