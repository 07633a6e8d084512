/*
 * Private to the stand-in: its log lines, all under one tag.
 */
#ifndef ANDROID_HOST_LOG_H
#define ANDROID_HOST_LOG_H

#include <android/log.h>

#define HOST_BINDER_TAG "HostBinder"
#define HB_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, HOST_BINDER_TAG, __VA_ARGS__)
#define HB_LOGW(...) __android_log_print(ANDROID_LOG_WARN, HOST_BINDER_TAG, __VA_ARGS__)

#endif  // ANDROID_HOST_LOG_H
