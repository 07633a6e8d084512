/*
 * Private to the stand-in: the services this process publishes, for the service manager.
 */
#ifndef ANDROID_HOST_SERVICE_TABLE_H
#define ANDROID_HOST_SERVICE_TABLE_H

#include <string>
#include <vector>

#include <binder/IBinder.h>

namespace android {
namespace host {

// Listens at |path| and serves |binder| there on the process's Binder threads.
status_t publishService(const std::string& path, const std::string& name,
                        const sp<IBinder>& binder);

// A service that this process published, or NULL.
sp<IBinder> localService(const std::string& name);
void localServiceNames(std::vector<std::string>* out);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SERVICE_TABLE_H
