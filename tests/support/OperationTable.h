// The eleven operations of IVSIMService as one table, for what holds of each of them alike: what
// a refused or failed call returns, and that the local object hands each call to the
// implementation as it came.
//
//   INSTANTIATE_TEST_SUITE_P(Every, MySuite, ::testing::ValuesIn(kOperations), operationName);
#ifndef VSIM_TESTING_OPERATION_TABLE_H
#define VSIM_TESTING_OPERATION_TABLE_H

#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

#include "MockVSIMService.h"

namespace android {
namespace test {

struct Operation {
    const char* name;
    // What the proxy logs when the reply holds nothing; NULL when it logs nothing.
    const char* emptyReplyLog;
    // Calls the operation on |service| and expects what a call that failed with |status| gives:
    // NULL for a string or a record, 0 for the value (its reply has no room for a failure),
    // |status| itself for a status.
    void (*expectFailed)(IVSIMService& service, status_t status);
    // Expects this operation, overload and arguments on |impl|, calls it on |service| and expects
    // the implementation's very result back.
    void (*expectPassedOn)(MockVSIMService& impl, IVSIMService& service);
};

extern const Operation kOperations[11];

void PrintTo(const Operation& op, std::ostream* os);
// The operation's name, as a parameterised test's name.
std::string operationName(const ::testing::TestParamInfo<Operation>& info);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_OPERATION_TABLE_H
