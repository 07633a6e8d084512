// A matcher of statuses that names them on both sides of a failure:
//   EXPECT_THAT(proxy->sim_op("001"), IsStatus(PERMISSION_DENIED));
//   Expected: is -1 (PERMISSION_DENIED)
//     Actual: -32 (of type int), which is -32 (DEAD_OBJECT)
#ifndef VSIM_TESTING_IS_STATUS_H
#define VSIM_TESTING_IS_STATUS_H

#include <gmock/gmock.h>
#include <utils/Errors.h>

namespace android {
namespace test {

::testing::Matcher<status_t> IsStatus(status_t expected);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_IS_STATUS_H
