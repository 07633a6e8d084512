// The host-only hooks of <binder/HostBinder.h>: each hands over to the room of the stand-in
// whose job it is.
#include <binder/HostBinder.h>

#include "InProcessBinder.h"
#include "base/CallingContext.h"
#include "base/PermissionPolicy.h"
#include "base/Settings.h"
#include "base/Transport.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

sp<IBinder> remoteBinderFor(const sp<IBinder>& service) {
    if (service == NULL) return NULL;
    return new InProcessBinder(service);
}

CallingIdentity::CallingIdentity(uid_t uid, pid_t pid) {
    SenderState& sender = senderState();
    mPrevSet = sender.set;
    mPrevUid = sender.uid;
    mPrevPid = sender.pid;
    sender.set = true;
    sender.uid = uid;
    sender.pid = pid;
}

CallingIdentity::~CallingIdentity() {
    SenderState& sender = senderState();
    sender.set = mPrevSet;
    sender.uid = mPrevUid;
    sender.pid = mPrevPid;
}

void grantPermission(const String16& permission, uid_t uid) {
    grantInPolicy(permission, uid);
}

void revokePermission(const String16& permission, uid_t uid) {
    revokeInPolicy(permission, uid);
}

std::string binderDirectory() {
    bool isDefault;
    return binderDirSetting(&isDefault);
}

status_t setLogFilter(const char* spec) {
    return setProcessLogFilter(spec);
}

bool logShows(const char* tag, int priority) {
    return processLogShows(tag, priority);
}

void setLogRepeatsCollapsed(bool collapse) {
    collapseProcessLogRepeats(collapse);
}

bool flushLog() {
    return flushProcessLog();
}

void setCallTimeoutMillis(int ms) {
    overrideCallTimeoutMillis(ms);
}

void reloadSettings() {
    rereadSettings();
}

bool shutdownServices(int graceMs) {
    return Transport::self().shutDownServices(graceMs);
}

void setBinderDevice(const std::string& path) {
    chooseBinderDevice(path);
}

std::string binderDevice() {
    return binderDevicePath();
}

status_t openBinderDevice(std::string* why) {
    return Transport::self().open(why);
}

status_t becomeContextManager(const sp<IBinder>& object) {
    return Transport::self().becomeContextManager(object);
}

}  // namespace host
}  // namespace android
