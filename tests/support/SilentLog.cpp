/*
 * Installs an empty logger for the whole process; nothing here restores the former one.
 */
#include "SilentLog.h"

#include <android/log.h>

namespace android {
namespace test {

namespace {

void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

void silenceLog() {
    __android_log_set_logger(discardLog);
}

}  // namespace test
}  // namespace android
