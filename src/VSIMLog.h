#ifndef VSIM_LOG_H
#define VSIM_LOG_H

#include <android/log.h>

// Every line the library logs carries this tag.
#define VSIM_LOG_TAG "IVSIMService"

#define VSIM_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, VSIM_LOG_TAG, __VA_ARGS__)
#define VSIM_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, VSIM_LOG_TAG, __VA_ARGS__)

#endif  // VSIM_LOG_H
