# libvsim for an API-23 (Android 6.0) platform tree. Put this directory anywhere in the tree
# (for example vendor/quilvo/libvsim) and build it with `mmm <dir>` or `m libvsim`.
# Keep in step with the CMake build: the same sources, visibility and language level
# (tests/check_device_build.cmake compares them).
LOCAL_PATH := $(call my-dir)

# Newer (Soong) trees build the module from Android.bp beside this file; defining it twice is an
# error there.
ifeq ($(PLATFORM_SDK_VERSION),23)

include $(CLEAR_VARS)
LOCAL_MODULE := libvsim
LOCAL_MODULE_TAGS := optional
LOCAL_SRC_FILES := \
    src/BnVSIMService.cpp \
    src/IVSIMService.cpp \
    src/Wire.cpp
LOCAL_C_INCLUDES := $(LOCAL_PATH)/include
LOCAL_EXPORT_C_INCLUDE_DIRS := $(LOCAL_PATH)/include
LOCAL_SHARED_LIBRARIES := libbinder libutils libcutils liblog
# The tree builds C++ without RTTI or exceptions already; only the exported interface is visible.
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=gnu++11 -fvisibility-inlines-hidden
include $(BUILD_SHARED_LIBRARY)

endif
