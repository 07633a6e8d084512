/*
 * Private to the stand-in: the permission policy, which answers in the place of a device's
 * package manager. Nothing is granted until granted here (host::grantPermission()); a check
 * looks at the caller's uid only. The device API's checkPermission() asks it, and the transports
 * ask whether a uid is granted anything at all.
 */
#ifndef ANDROID_HOST_PERMISSION_POLICY_H
#define ANDROID_HOST_PERMISSION_POLICY_H

#include <sys/types.h>

#include <utils/String16.h>

namespace android {
namespace host {

void grantInPolicy(const String16& permission, uid_t uid);
void revokeInPolicy(const String16& permission, uid_t uid);

// Whether |uid| holds |permission|: looked up on every transaction, without allocating.
bool policyGrants(const String16& permission, uid_t uid);

// Whether |uid| is granted anything at all: a uid that is not can only be refused, so the
// transports let it hold less of what the process receives.
bool holdsAnyPermission(uid_t uid);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_PERMISSION_POLICY_H
