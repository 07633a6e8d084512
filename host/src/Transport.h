/*
 * Private to the stand-in: the settings of the host's cross-process transport and the socket
 * I/O that both of its ends share.
 */
#ifndef ANDROID_HOST_TRANSPORT_H
#define ANDROID_HOST_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <android/log.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "Frame.h"

#define HOST_BINDER_TAG "HostBinder"
#define HB_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, HOST_BINDER_TAG, __VA_ARGS__)
#define HB_LOGW(...) __android_log_print(ANDROID_LOG_WARN, HOST_BINDER_TAG, __VA_ARGS__)
#define HB_LOGI(...) __android_log_print(ANDROID_LOG_INFO, HOST_BINDER_TAG, __VA_ARGS__)

namespace android {
namespace host {

// Settings, read from the environment at every use.
const size_t kDefaultMaxTransaction = 1024 * 1024;
size_t maxTransactionSize();  // VSIM_BINDER_MAX_TRANSACTION
int serviceWaitMillis();      // VSIM_BINDER_WAIT_MS, default 5000
int ioTimeoutMillis();        // VSIM_BINDER_IO_TIMEOUT_MS, default 10000

// The directory of the services' sockets (VSIM_BINDER_DIR, else the per-user default). With
// |create| it is made when missing; the default one must belong to this user and be closed to
// others. Empty, with a log line, when it cannot be used.
std::string binderDir(bool create);

// The socket path of the service |name|, or empty (logged) when |name| cannot name one: empty,
// "." or "..", holding '/' or a NUL, or too long for a socket address.
std::string socketPathFor(const std::string& dir, const String16& name);
std::string nameOf(const String16& name);

// Connects to the socket at |path|; -1 with errno set when nobody listens there.
int connectTo(const std::string& path);

// Sends one frame. NO_ERROR, DEAD_OBJECT when the peer is gone, TIMED_OUT.
status_t writeFrame(int fd, uint32_t type, uint32_t code, uint32_t flags, const uint8_t* payload,
                    size_t size);

// Receives one frame into |header| and |payload| (replacing its contents, rewound).
//   NO_ERROR, DEAD_OBJECT (closed or reset before the first byte),
//   NOT_ENOUGH_DATA (closed inside the frame), BAD_TYPE (garbage),
//   FAILED_TRANSACTION (payload above |limit|; |header| is filled), TIMED_OUT, UNKNOWN_ERROR.
// The first read takes the header and up to kReadAhead bytes behind it at once, so that a small
// frame costs one system call. Bytes that came in past the frame's end are kept in |pending|, and
// a later call takes them first; on a connection that carries one frame at a time (a client
// waiting for its reply) |pending| is NULL, and such bytes are garbage (BAD_TYPE).
// With |patienceMs| >= 0 a socket whose own receive timeout is shorter is waited on until
// |patienceMs| have passed without the frame completing (TIMED_OUT then).
const size_t kReadAhead = 16384;
status_t readFrame(int fd, size_t limit, FrameHeader* header, Parcel* payload,
                   std::vector<uint8_t>* pending = NULL, int patienceMs = -1);

const char* statusName(status_t err);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_TRANSPORT_H
