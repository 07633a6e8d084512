/*
 * Runs one request and its reply over an already connected socket. The frame goes out in as many
 * sends as it takes, then a receiver fills the caller's parcel until the frame is whole or the
 * deadline passes. The return value tells how the connection fared, while the outcome carries the
 * service's own status and whether the link can be used again. Descriptors are never closed here:
 * that stays with the caller.
 */
#include "SocketCall.h"

#include <errno.h>
#include <stdio.h>

#include <binder/IBinder.h>

#include "Connection.h"
#include "base/Clock.h"
#include "base/ReceiveBudget.h"
#include "base/Settings.h"

namespace android {
namespace host {

namespace {

// Before a wait that must end by |deadline|; false when it has passed.
bool timeLeft(Link* link, long long deadline) {
    // With a 500 ms timeout and 180 ms gone, the next wait gets 320 ms. Zero must not reach
    // setTimeouts(), where it stands for no bound.
    const long long left = deadline - monotonicMillis();
    if (left <= 0) return false;
    setTimeouts(link->fd, static_cast<int>(left), static_cast<int>(left));
    // The socket now holds a shortened timeout, so the next callOn() on this link has to set its
    // own again.
    link->timeoutMs = -1;
    return true;
}

}  // namespace

status_t callOn(Link* link, uint32_t code, uint32_t flags, const Parcel& data, Parcel* answer,
                int timeoutMs, CallOutcome* outcome) {
    outcome->reusable = false;
    outcome->unsent = false;
    if (link->timeoutMs != timeoutMs) {
        setTimeouts(link->fd, timeoutMs, timeoutMs);
        link->timeoutMs = timeoutMs;
    }
    const long long deadline = timeoutMs > 0 ? monotonicMillis() + timeoutMs : 0;
    const uint32_t seq = link->seq++;
    const size_t size = data.dataSize();
    uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_TRANSACTION, code, flags,
                                  static_cast<uint32_t>(size), seq},
                      header);
    OutgoingCredentials creds;
    outgoingCredentials(&creds);
    bool refreshed = false;
    bool sent = true;
    // One offset runs through header and payload together, so a short send resumes at the right
    // byte of either.
    for (size_t at = 0; at < kFrameHeaderSize + size;) {
        const ssize_t n = sendFrame(link->fd, header, data.data(), size, at, 0, &creds);
        // Refreshed credentials get a single retry; a second -EPERM is handled as a failed send.
        if (n == -EPERM && creds.explicitly && !refreshed) {
            refreshOutgoingCredentials(&creds);
            refreshed = true;
            continue;
        }
        if (n < 0) {
            // Only a failure before the first byte proves the request was not seen, which lets
            // transact() repeat it on another connection without running it twice.
            if (at == 0 && (n == -EPIPE || n == -ECONNRESET)) {
                outcome->unsent = true;
                return DEAD_OBJECT;
            }
            // The service may have answered before it hung up (a request it refused for its
            // size): the answer is read all the same.
            sent = false;
            break;
        }
        at += static_cast<size_t>(n);
        if (timeoutMs > 0 && at < kFrameHeaderSize + size && !timeLeft(link, deadline)) {
            return TIMED_OUT;
        }
    }

    const size_t limit = ReceiveBudget::largest(false, maxTransactionSize());
    FrameReceiver rx(false, false);
    ReceiveBudget& budget = ReceiveBudget::self();
    status_t err;
    while ((err = rx.receive(link->fd, answer, limit, true, &budget)) == WOULD_BLOCK) {
        // The socket's timeout passed, or only part of the answer came.
        if (timeoutMs > 0 && !timeLeft(link, deadline)) {
            answer->setDataSize(0);
            return TIMED_OUT;
        }
    }
    if (err != NO_ERROR) {
        answer->setDataSize(0);
        return err;
    }
    const FrameHeader& h = rx.header();
    budget.give(h.size, false);  // the caller's parcel holds it now
    if (h.type != FRAME_REPLY || h.seq != seq) {
        answer->setDataSize(0);
        return BAD_TYPE;
    }
    outcome->status = static_cast<status_t>(h.code);
    // A service that refuses a request may hang up after saying so.
    outcome->reusable = sent && outcome->status != FAILED_TRANSACTION;
    return NO_ERROR;
}

status_t pingOn(int fd, int timeoutMs) {
    // The -1 differs from whatever timeout is passed, so callOn() sets the socket's timeouts. The
    // reply's status is ignored: an error status still proves that something answered.
    Link link = {fd, -1, 1, true};
    Parcel data, reply;
    CallOutcome outcome;
    return callOn(&link, IBinder::PING_TRANSACTION, 0, data, &reply, timeoutMs, &outcome);
}

std::string codeName(uint32_t code) {
    char name[32];
    const char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                       static_cast<char>(code >> 8), static_cast<char>(code)};
    bool packed = code > IBinder::LAST_CALL_TRANSACTION;
    // 0x5f504e47 gives '_PNG', while 1 gives 1 (0x1). Bytes from 0x80 up fail one of the two
    // comparisons whether char is signed or not.
    for (char ch : c) packed = packed && ch > ' ' && ch < 0x7f;
    if (packed) {
        snprintf(name, sizeof(name), "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    } else {
        snprintf(name, sizeof(name), "%u (0x%x)", code, code);
    }
    return name;
}

}  // namespace host
}  // namespace android
