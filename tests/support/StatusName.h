// Statuses by name, for messages that say "-1 (PERMISSION_DENIED)" rather than "-1".
#ifndef VSIM_TESTING_STATUS_NAME_H
#define VSIM_TESTING_STATUS_NAME_H

#include <string>

#include <utils/Errors.h>

namespace android {
namespace test {

// The name of a status that the platform or this library defines, or NULL.
const char* statusName(status_t status);

// The value and its name: "-1 (PERMISSION_DENIED)"; only the value when it has no name.
std::string describeStatus(status_t status);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_STATUS_NAME_H
