/*
 * Private to the stand-in: the service manager on the kernel's binder driver, the context
 * manager at handle 0 (vsim-servicemanager on the host), spoken to as API 23's client speaks
 * IServiceManager.
 */
#ifndef ANDROID_HOST_DRIVER_SERVICE_MANAGER_H
#define ANDROID_HOST_DRIVER_SERVICE_MANAGER_H

#include <binder/IServiceManager.h>

namespace android {
namespace host {

// The interface's descriptor and codes, for the client here and for vsim-servicemanager.
extern const char16_t kServiceManagerDescriptor[];
enum {
    SM_GET_SERVICE = IBinder::FIRST_CALL_TRANSACTION,
    SM_CHECK_SERVICE,
    SM_ADD_SERVICE,
    SM_LIST_SERVICES,
};

IServiceManager* newDriverServiceManager();

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_SERVICE_MANAGER_H
