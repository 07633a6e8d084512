/*
 * Private to the stand-in: what its transport asks of the permission policy (Permissions.cpp)
 * beyond checkPermission().
 */
#ifndef ANDROID_HOST_PERMISSION_POLICY_H
#define ANDROID_HOST_PERMISSION_POLICY_H

#include <sys/types.h>

namespace android {
namespace host {

// Whether |uid| is granted anything at all: a uid that is not can only be refused, so the
// transport lets it hold less of what the process receives.
bool holdsAnyPermission(uid_t uid);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_PERMISSION_POLICY_H
