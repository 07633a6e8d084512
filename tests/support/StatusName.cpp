/*
 * A table built by macro pairs each status with its own spelling, and a linear search serves both
 * functions. A status outside the table has no name, which describeStatus() turns into a bare
 * number.
 */
#include "StatusName.h"

#include <vsim/IVSIMService.h>

namespace android {
namespace test {

namespace {

struct Named {
    status_t status;
    const char* name;
};

// #s stringises the argument unexpanded, so the text is the constant's name even if that is itself
// a macro.
#define VSIM_NAMED(s) \
    { s, #s }
const Named kNames[] = {
        VSIM_NAMED(NO_ERROR),
        VSIM_NAMED(UNKNOWN_ERROR),
        VSIM_NAMED(NO_MEMORY),
        VSIM_NAMED(INVALID_OPERATION),
        VSIM_NAMED(BAD_VALUE),
        VSIM_NAMED(BAD_TYPE),
        VSIM_NAMED(NAME_NOT_FOUND),
        VSIM_NAMED(PERMISSION_DENIED),
        VSIM_NAMED(NO_INIT),
        VSIM_NAMED(ALREADY_EXISTS),
        VSIM_NAMED(DEAD_OBJECT),
        VSIM_NAMED(FAILED_TRANSACTION),
        VSIM_NAMED(BAD_INDEX),
        VSIM_NAMED(NOT_ENOUGH_DATA),
        VSIM_NAMED(WOULD_BLOCK),
        VSIM_NAMED(TIMED_OUT),
        VSIM_NAMED(UNKNOWN_TRANSACTION),
        VSIM_NAMED(FDS_NOT_ALLOWED),
        VSIM_NAMED(UNEXPECTED_NULL),
        VSIM_NAMED(ERR_SIM_INFO_INVALID),
};
#undef VSIM_NAMED

}  // namespace

const char* statusName(status_t status) {
    for (const Named& n : kNames) {
        // The first match wins, so of two names with one value the earlier row is reported.
        if (n.status == status) return n.name;
    }
    return NULL;
}

std::string describeStatus(status_t status) {
    const char* name = statusName(status);
    std::string s = std::to_string(status);
    // Guarded because a std::string must not be built from NULL.
    if (name != NULL) s += std::string(" (") + name + ")";
    return s;
}

}  // namespace test
}  // namespace android
