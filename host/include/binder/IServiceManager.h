/*
 * Host stand-in for libbinder's IServiceManager.h (Android 6.0 API): the permission checks.
 */
#ifndef ANDROID_ISERVICE_MANAGER_H
#define ANDROID_ISERVICE_MANAGER_H

#include <stdint.h>
#include <sys/types.h>

#include <utils/String16.h>

namespace android {

bool checkCallingPermission(const String16& permission);
bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid);
bool checkPermission(const String16& permission, pid_t pid, uid_t uid);

}  // namespace android

#endif  // ANDROID_ISERVICE_MANAGER_H
