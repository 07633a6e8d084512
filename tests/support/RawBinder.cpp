#include "RawBinder.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <binder/IBinder.h>

#include "Deadline.h"

namespace android {
namespace test {

namespace {

const size_t kMapSize = 1024 * 1024 - 8 * 1024;
const char kManager[] = "android.os.IServiceManager";
const uint32_t kCheckService = 2;
const uint32_t kAddService = 3;

// By resize() and memcpy(): GCC 12 sees overflows that are not in an insert() of a few bytes.
template <class T>
void append(std::vector<uint8_t>* out, const T& value) {
    const size_t at = out->size();
    out->resize(at + sizeof(value));
    memcpy(out->data() + at, &value, sizeof(value));
}

}  // namespace

void RawParcel::putInt32(int32_t v) {
    append(&data, v);
}

void RawParcel::putString16(const std::string& s) {
    putInt32(static_cast<int32_t>(s.size()));
    for (char c : s) append(&data, static_cast<char16_t>(static_cast<unsigned char>(c)));
    append(&data, static_cast<char16_t>(0));
    while (data.size() % 4 != 0) data.push_back(0);
}

void RawParcel::putToken(const char* descriptor) {
    putInt32(0x400000);  // the strict-mode policy word with its gather bit
    putString16(descriptor);
}

void RawParcel::putBinder(uint64_t ptr, uint64_t cookie) {
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = BINDER_TYPE_BINDER;
    obj.flags = 0x17f;
    obj.binder = ptr;
    obj.cookie = cookie;
    offsets.push_back(data.size());
    append(&data, obj);
}

void RawParcel::putFd(int fd) {
    binder_fd_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = BINDER_TYPE_FD;
    obj.fd = static_cast<uint32_t>(fd);
    offsets.push_back(data.size());
    append(&data, obj);
}

void RawParcel::putBytes(size_t count, uint8_t value) {
    data.insert(data.end(), count, value);
    while (data.size() % 4 != 0) data.push_back(0);
}

RawBinder::RawBinder(const char* device)
    : mFd(open(device, O_RDWR | O_CLOEXEC)), mMap(NULL), mServing(false) {
    if (mFd < 0) return;
    mMap = mmap(NULL, kMapSize, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, mFd, 0);
    if (mMap == MAP_FAILED) {
        close(mFd);
        mFd = -1;
        mMap = NULL;
    }
}

RawBinder::~RawBinder() {
    if (mMap != NULL) munmap(mMap, kMapSize);
    if (mFd >= 0) close(mFd);
}

status_t RawBinder::write(const std::vector<uint8_t>& commands) {
    binder_write_read bwr;
    memset(&bwr, 0, sizeof(bwr));
    bwr.write_size = commands.size();
    bwr.write_buffer = reinterpret_cast<uintptr_t>(commands.data());
    while (ioctl(mFd, BINDER_WRITE_READ, &bwr) < 0) {
        if (errno != EINTR) return -errno;
    }
    return NO_ERROR;
}

status_t RawBinder::transact(uint32_t handle, uint32_t code, const RawParcel& data, uint32_t flags,
                             RawParcel* reply) {
    if (mFd < 0) return NO_INIT;
    binder_transaction_data tr;
    memset(&tr, 0, sizeof(tr));
    tr.target.handle = handle;
    tr.code = code;
    tr.flags = flags | TF_ACCEPT_FDS;
    tr.data_size = data.data.size();
    tr.data.ptr.buffer = reinterpret_cast<uintptr_t>(data.data.data());
    tr.offsets_size = data.offsets.size() * sizeof(binder_size_t);
    tr.data.ptr.offsets = reinterpret_cast<uintptr_t>(data.offsets.data());
    std::vector<uint8_t> commands;
    append(&commands, static_cast<uint32_t>(BC_TRANSACTION));
    append(&commands, tr);
    const status_t err = write(commands);
    if (err != NO_ERROR) return err;
    const bool oneway = (flags & TF_ONE_WAY) != 0;
    if (!oneway && reply == NULL) return NO_ERROR;
    return readUntilDone(oneway, reply);
}

// Reads returns until the transaction's outcome; a reply's buffer goes back at once.
status_t RawBinder::readUntilDone(bool oneway, RawParcel* reply) {
    for (;;) {
        alignas(8) uint8_t in[256];
        binder_write_read bwr;
        memset(&bwr, 0, sizeof(bwr));
        bwr.read_size = sizeof(in);
        bwr.read_buffer = reinterpret_cast<uintptr_t>(in);
        if (ioctl(mFd, BINDER_WRITE_READ, &bwr) < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        for (size_t at = 0; at + sizeof(uint32_t) <= bwr.read_consumed;) {
            uint32_t cmd;
            memcpy(&cmd, in + at, sizeof(cmd));
            const uint8_t* const arg = in + at + sizeof(cmd);
            at += sizeof(cmd) + _IOC_SIZE(cmd);
            switch (cmd) {
                case BR_TRANSACTION_COMPLETE:
                    if (oneway) return NO_ERROR;
                    break;
                case BR_DEAD_REPLY:
                    return DEAD_OBJECT;
                case BR_FAILED_REPLY:
                    return FAILED_TRANSACTION;
                case BR_REPLY: {
                    binder_transaction_data tr;
                    memcpy(&tr, arg, sizeof(tr));
                    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tr.data.ptr.buffer);
                    status_t status = NO_ERROR;
                    if ((tr.flags & TF_STATUS_CODE) != 0 && tr.data_size >= sizeof(status)) {
                        memcpy(&status, bytes, sizeof(status));
                    } else if (reply != NULL) {
                        reply->data.assign(bytes, bytes + tr.data_size);
                        const binder_size_t* offsets =
                                reinterpret_cast<const binder_size_t*>(tr.data.ptr.offsets);
                        reply->offsets.assign(offsets,
                                              offsets + tr.offsets_size / sizeof(binder_size_t));
                    }
                    // The handles the reply brings are held before its buffer goes, which holds
                    // them until then.
                    std::vector<uint8_t> free;
                    if (reply != NULL) {
                        for (binder_size_t o : reply->offsets) {
                            if (o > reply->data.size() ||
                                reply->data.size() - o < sizeof(flat_binder_object)) {
                                continue;
                            }
                            flat_binder_object obj;
                            memcpy(&obj, reply->data.data() + o, sizeof(obj));
                            if (obj.hdr.type != BINDER_TYPE_HANDLE) continue;
                            append(&free, static_cast<uint32_t>(BC_ACQUIRE));
                            append(&free, static_cast<uint32_t>(obj.handle));
                        }
                    }
                    append(&free, static_cast<uint32_t>(BC_FREE_BUFFER));
                    append(&free, static_cast<binder_uintptr_t>(tr.data.ptr.buffer));
                    write(free);
                    return status;
                }
                default:
                    break;  // nothing else is this client's business
            }
        }
    }
}

int32_t RawBinder::checkService(const std::string& name) {
    RawParcel data, reply;
    data.putToken(kManager);
    data.putString16(name);
    if (transact(0, kCheckService, data, 0, &reply) != NO_ERROR) return -1;
    if (reply.offsets.empty() || reply.data.size() < sizeof(flat_binder_object)) return -1;
    flat_binder_object obj;
    memcpy(&obj, reply.data.data() + reply.offsets[0], sizeof(obj));
    if (obj.hdr.type != BINDER_TYPE_HANDLE) return -1;
    return static_cast<int32_t>(obj.handle);  // held since the reply came
}

status_t RawBinder::addService(const std::string& name, uint64_t ptr, uint64_t cookie,
                               bool waitForReply) {
    RawParcel data, reply;
    data.putToken(kManager);
    data.putString16(name);
    data.putBinder(ptr, cookie);
    data.putInt32(0);
    const status_t err = transact(0, kAddService, data, 0, waitForReply ? &reply : NULL);
    if (err != NO_ERROR || !waitForReply) return err;
    int32_t status = 0;
    if (reply.data.size() >= sizeof(status)) memcpy(&status, reply.data.data(), sizeof(status));
    return status;
}

void RawBinder::acquire(uint32_t handle) {
    std::vector<uint8_t> commands;
    append(&commands, static_cast<uint32_t>(BC_ACQUIRE));
    append(&commands, handle);
    write(commands);
}

void RawBinder::release(uint32_t handle) {
    std::vector<uint8_t> commands;
    append(&commands, static_cast<uint32_t>(BC_RELEASE));
    append(&commands, handle);
    write(commands);
}

bool RawBinder::serveOne(int timeoutMs, const RawParcel& reply, RawIncoming* in) {
    if (mFd < 0) return false;
    if (!mServing) {
        std::vector<uint8_t> commands;
        append(&commands, static_cast<uint32_t>(BC_ENTER_LOOPER));
        if (write(commands) != NO_ERROR) return false;
        mServing = true;
    }
    const Deadline deadline(timeoutMs);
    pollfd p = {mFd, POLLIN, 0};
    while (poll(&p, 1, deadline.remainingMs()) > 0) {
        alignas(8) uint8_t buf[256];
        binder_write_read bwr;
        memset(&bwr, 0, sizeof(bwr));
        bwr.read_size = sizeof(buf);
        bwr.read_buffer = reinterpret_cast<uintptr_t>(buf);
        if (ioctl(mFd, BINDER_WRITE_READ, &bwr) < 0 && errno != EINTR) return false;
        // The driver hands over one transaction a read; what else comes is ignored.
        for (size_t at = 0; at + sizeof(uint32_t) <= bwr.read_consumed;) {
            uint32_t cmd;
            memcpy(&cmd, buf + at, sizeof(cmd));
            const uint8_t* const arg = buf + at + sizeof(cmd);
            at += sizeof(cmd) + _IOC_SIZE(cmd);
            if (cmd != BR_TRANSACTION) continue;
            binder_transaction_data tr;
            memcpy(&tr, arg, sizeof(tr));
            in->code = tr.code;
            in->flags = tr.flags;
            in->senderPid = tr.sender_pid;
            in->senderUid = tr.sender_euid;
            // Apart: the driver reads no further than a reply it could not deliver.
            if ((tr.flags & TF_ONE_WAY) == 0) {
                binder_transaction_data answer;
                memset(&answer, 0, sizeof(answer));
                answer.data_size = reply.data.size();
                answer.data.ptr.buffer = reinterpret_cast<uintptr_t>(reply.data.data());
                answer.offsets_size = reply.offsets.size() * sizeof(binder_size_t);
                answer.data.ptr.offsets = reinterpret_cast<uintptr_t>(reply.offsets.data());
                std::vector<uint8_t> commands;
                append(&commands, static_cast<uint32_t>(BC_REPLY));
                append(&commands, answer);
                write(commands);
            }
            std::vector<uint8_t> commands;
            append(&commands, static_cast<uint32_t>(BC_FREE_BUFFER));
            append(&commands, static_cast<binder_uintptr_t>(tr.data.ptr.buffer));
            write(commands);
            return true;
        }
    }
    return false;
}

}  // namespace test
}  // namespace android
