/*
 * Private to the stand-in: its log lines, all under one tag, and the process's log that stands in
 * for logcat (HostLog.cpp; host::setLogFilter() and its neighbours in <binder/HostBinder.h> say
 * what it does).
 */
#ifndef ANDROID_HOST_LOG_H
#define ANDROID_HOST_LOG_H

#include <android/log.h>
#include <utils/Errors.h>

#define HOST_BINDER_TAG "HostBinder"
#define HB_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, HOST_BINDER_TAG, __VA_ARGS__)
#define HB_LOGW(...) __android_log_print(ANDROID_LOG_WARN, HOST_BINDER_TAG, __VA_ARGS__)

namespace android {
namespace host {

// host::setLogFilter(), host::logShows(), host::setLogRepeatsCollapsed() and host::flushLog().
status_t setProcessLogFilter(const char* spec);
bool processLogShows(const char* tag, int priority);
void collapseProcessLogRepeats(bool collapse);
bool flushProcessLog();

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_LOG_H
