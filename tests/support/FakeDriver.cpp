/*
 * Plays the kernel's side of the binder protocol through the overridden system calls, with
 * BINDER_WRITE_READ doing the work. writeRead() records each command and handleLocked() queues the
 * returns it causes for the writing thread; the same call then reads from that thread's queue or,
 * for a looper, from the pool's queue that the test fills. The queues, the records and the looper
 * states are shared under mLock, and mChanged wakes both blocked readers and waiting tests. An
 * answer is picked when the transaction is written, so it must be scripted before that.
 */
#include "FakeDriver.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include <chrono>

namespace android {
namespace test {

namespace {

const int kFd = 1000;  // what open() gives: never a real descriptor's business
// Bounds the test's own waits, waitFor() and shutDown(); a thread reading in writeRead() waits
// without limit.
const auto kPatience = std::chrono::seconds(5);

template <class T>
T readArg(const std::vector<uint8_t>& arg) {
    // Zeroed first and copied up to the shorter size, so a short argument leaves the remaining
    // bytes 0 and a long one is cut to T.
    T value;
    memset(&value, 0, sizeof(value));
    memcpy(&value, arg.data(), arg.size() < sizeof(value) ? arg.size() : sizeof(value));
    return value;
}

std::string threadName() {
    // Linux limits a thread name to 16 bytes, the terminating null included.
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

}  // namespace

uint32_t FakeDriver::Command::handle() const {
    return readArg<uint32_t>(arg);
}

uint64_t FakeDriver::Command::pointer() const {
    return readArg<uint64_t>(arg);
}

uint64_t FakeDriver::Command::deathCookie() const {
    uint64_t cookie = 0;
    // The argument is packed: a 4-byte handle, then the 8-byte cookie at offset 4, 12 bytes in
    // all. A shorter one gives 0.
    if (arg.size() >= 12) memcpy(&cookie, arg.data() + 4, sizeof(cookie));
    return cookie;
}

binder_transaction_data FakeDriver::Command::transaction() const {
    return readArg<binder_transaction_data>(arg);
}

FakeDriver::FakeDriver() : mMap(host::DriverProcess::kMapSize) {}

FakeDriver* FakeDriver::make() {
    // Kept where the leak checker sees them: they are meant to outlive their tests.
    static std::vector<FakeDriver*>* sAll = new std::vector<FakeDriver*>;
    FakeDriver* fake = new FakeDriver;
    sAll->push_back(fake);
    std::string error;
    fake->mProcess = host::DriverProcess::open(*fake, "/dev/fake-binder", &error);
    return fake;
}

void FakeDriver::answerNext(Answer answer, const std::vector<uint8_t>& data, status_t status,
                            const std::vector<binder_size_t>& offsets) {
    std::lock_guard<std::mutex> guard(mLock);
    mAnswers.push_back(Scripted{answer, data, status, offsets});
}

void FakeDriver::toPool(uint32_t cmd, const void* arg, size_t size) {
    std::lock_guard<std::mutex> guard(mLock);
    mPoolReturns.push_back(encode(cmd, arg, size));
    // Wakes all waiters, since they wait for different things: a single wake-up could go to a test
    // in waitFor() or to a thread that is no looper, and the return would lie unread.
    mChanged.notify_all();
}

uint64_t FakeDriver::transactionToPool(uint64_t ptr, uint64_t cookie, uint32_t code, uint32_t flags,
                                       const std::vector<uint8_t>& data, pid_t pid, uid_t uid) {
    std::lock_guard<std::mutex> guard(mLock);
    binder_transaction_data tr;
    memset(&tr, 0, sizeof(tr));
    tr.target.ptr = ptr;
    tr.cookie = cookie;
    tr.code = code;
    tr.flags = flags;
    tr.sender_pid = pid;
    tr.sender_euid = uid;
    tr.data_size = data.size();
    // The bytes go into the mapping under the same lock that queues the return, so no reader sees
    // the transaction before its data is there.
    tr.data.ptr.buffer = placeLocked(data);
    mPoolReturns.push_back(encode(BR_TRANSACTION, &tr, sizeof(tr)));
    mChanged.notify_all();
    return tr.data.ptr.buffer;
}

void FakeDriver::failNextReply() {
    std::lock_guard<std::mutex> guard(mLock);
    mFailNextReply = true;
}

std::vector<FakeDriver::Command> FakeDriver::commands() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCommands;
}

std::vector<FakeDriver::Command> FakeDriver::commands(uint32_t cmd) const {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<Command> out;
    for (const Command& c : mCommands) {
        if (c.cmd == cmd) out.push_back(c);
    }
    return out;
}

bool FakeDriver::waitFor(uint32_t cmd, size_t count) {
    std::unique_lock<std::mutex> guard(mLock);
    return mChanged.wait_for(guard, kPatience, [&] {
        // Counts from the driver's start, not from this call: after one BC_REPLY, waiting for 1
        // returns at once, and waiting for the next one takes a count of 2.
        size_t n = 0;
        for (const Command& c : mCommands) n += c.cmd == cmd ? 1 : 0;
        return n >= count;
    });
}

bool FakeDriver::shutDown() {
    std::unique_lock<std::mutex> guard(mLock);
    // Set before the wait, which releases mLock so that the loopers can wake, fail with EBADF and
    // write their BC_EXIT_LOOPER. It is not reset, so the driver stays closed.
    mClosed = true;
    mChanged.notify_all();
    return mChanged.wait_for(guard, kPatience, [&] {
        for (const auto& l : mLoopers) {
            if (l.second) return false;
        }
        return true;
    });
}

int FakeDriver::open(const char*, int) {
    return kFd;
}

int FakeDriver::ioctl(int, unsigned long request, void* arg) {
    {
        // The scope ends the lock before writeRead() takes it again; std::mutex is not recursive.
        // BINDER_WRITE_READ passes even when closed, because writeRead() must still see a
        // BC_EXIT_LOOPER.
        std::lock_guard<std::mutex> guard(mLock);
        if (mClosed && request != BINDER_WRITE_READ) {
            errno = EBADF;
            return -1;
        }
    }
    switch (request) {
        case BINDER_VERSION:
            static_cast<binder_version*>(arg)->protocol_version = BINDER_CURRENT_PROTOCOL_VERSION;
            return 0;
        case BINDER_SET_MAX_THREADS:
        case BINDER_SET_CONTEXT_MGR:
        case BINDER_THREAD_EXIT:
            return 0;
        case BINDER_WRITE_READ:
            return writeRead(static_cast<binder_write_read*>(arg));
        default:
            errno = EINVAL;
            return -1;
    }
}

void* FakeDriver::mmap(size_t length, int, int, int) {
    // The mapping is the vector's own memory. It must not be resized after this, or the addresses
    // handed out in transactions would dangle.
    return length <= mMap.size() ? mMap.data() : MAP_FAILED;
}

int FakeDriver::munmap(void*, size_t) {
    return 0;
}

int FakeDriver::close(int) {
    return 0;
}

// The commands in order, each answered as the kernel answers it; then, when the thread asks to
// read, what is there for it, waiting until something is.
int FakeDriver::writeRead(binder_write_read* bwr) {
    std::unique_lock<std::mutex> guard(mLock);
    const std::thread::id self = std::this_thread::get_id();
    // A std::map reference stays valid while other threads insert their own queues, so it can be
    // kept across the wait below.
    Returns& mine = mThreadReturns[self];
    if (mClosed) {
        // A looper's last words still count: BC_EXIT_LOOPER ends its loop.
        const uint8_t* const in = reinterpret_cast<const uint8_t*>(bwr->write_buffer);
        for (size_t at = 0; at + 4 <= bwr->write_size;) {
            uint32_t cmd;
            memcpy(&cmd, in + at, sizeof(cmd));
            if (cmd == BC_EXIT_LOOPER) mLoopers[self] = false;
            // The command word encodes its argument's size, which is enough to step over commands
            // without knowing them.
            at += 4 + _IOC_SIZE(cmd);
        }
        mChanged.notify_all();
        errno = EBADF;
        return -1;
    }
    const uint8_t* const in = reinterpret_cast<const uint8_t*>(bwr->write_buffer);
    // Commands written by one ioctl share this number, so a test can tell whether they were sent
    // together.
    const int write = ++mWrites;
    size_t at = bwr->write_consumed;
    bool stop = false;
    while (!stop && at + 4 <= bwr->write_size) {
        uint32_t cmd;
        memcpy(&cmd, in + at, sizeof(cmd));
        const size_t argSize = _IOC_SIZE(cmd);
        // A command cut short is left unconsumed: with 10 bytes written, one that needs 4 + 8 = 12
        // is not handled.
        if (at + 4 + argSize > bwr->write_size) break;
        Command c;
        c.cmd = cmd;
        c.arg.assign(in + at + 4, in + at + 4 + argSize);
        c.thread = threadName();
        c.write = write;
        if (cmd == BC_TRANSACTION || cmd == BC_REPLY) {
            const binder_transaction_data tr = c.transaction();
            const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(tr.data.ptr.buffer);
            // Copied now, because the sender may reuse or free its buffer as soon as the ioctl
            // returns.
            c.data.assign(bytes, bytes + tr.data_size);
        }
        mCommands.push_back(c);
        handleLocked(cmd, in + at + 4, argSize, &mine, &stop);
        at += 4 + argSize;
    }
    // After a stop this lies right behind the reply: with a 64-byte transaction struct, a BC_REPLY
    // at 0 followed by a 12-byte command leaves 68 of 80 consumed.
    bwr->write_consumed = at;
    mChanged.notify_all();
    // A write without a read leaves its returns queued for the thread's next read.
    if (bwr->read_size == 0) return 0;
    // Taken after the commands ran, so a BC_ENTER_LOOPER in this very write already counts. Only
    // the thread itself changes its entry, so the value holds during the wait.
    const bool looper = mLoopers.count(self) != 0 && mLoopers[self];
    mChanged.wait(guard,
                  [&] { return mClosed || !mine.empty() || (looper && !mPoolReturns.empty()); });
    if (mClosed) {
        errno = EBADF;
        return -1;
    }
    // The thread's own returns come first, and one read does not mix the two queues.
    Returns& from = !mine.empty() ? mine : mPoolReturns;
    uint8_t* const out = reinterpret_cast<uint8_t*>(bwr->read_buffer);
    size_t filled = bwr->read_consumed;
    // Only whole returns are copied. A 256-byte buffer takes three BR_TRANSACTIONs of 68 bytes
    // (204) and leaves a fourth, which would need 272.
    while (!from.empty() && filled + from.front().size() <= bwr->read_size) {
        memcpy(out + filled, from.front().data(), from.front().size());
        filled += from.front().size();
        from.pop_front();
    }
    bwr->read_consumed = filled;
    return 0;
}

// Called with mLock held.
void FakeDriver::handleLocked(uint32_t cmd, const uint8_t* arg, size_t argSize, Returns* mine,
                              bool* stop) {
    const std::thread::id self = std::this_thread::get_id();
    switch (cmd) {
        case BC_ENTER_LOOPER:
        case BC_REGISTER_LOOPER:
            mLoopers[self] = true;
            break;
        case BC_EXIT_LOOPER:
            mLoopers[self] = false;
            break;
        case BC_REPLY:
            mine->push_back(encode(BR_TRANSACTION_COMPLETE, NULL, 0));
            // Applies to one reply only. The caller still steps past this command before it stops.
            if (mFailNextReply) {
                mFailNextReply = false;
                *stop = true;
            }
            break;
        case BC_TRANSACTION: {
            binder_transaction_data tr;
            memcpy(&tr, arg, argSize < sizeof(tr) ? argSize : sizeof(tr));
            mine->push_back(encode(BR_TRANSACTION_COMPLETE, NULL, 0));
            if ((tr.flags & TF_ONE_WAY) != 0) break;
            // Stands when nothing is scripted: a plain reply with no bytes.
            Scripted s{REPLY, {}, 0, {}};
            if (!mAnswers.empty()) {
                s = mAnswers.front();
                mAnswers.pop_front();
            }
            binder_transaction_data reply;
            memset(&reply, 0, sizeof(reply));
            switch (s.answer) {
                case DEAD_REPLY:
                    mine->push_back(encode(BR_DEAD_REPLY, NULL, 0));
                    // Returns rather than breaks, so that no BR_REPLY follows the failure.
                    return;
                case FAILED_REPLY:
                    mine->push_back(encode(BR_FAILED_REPLY, NULL, 0));
                    return;
                case STATUS_REPLY: {
                    // The status travels as the reply's data; TF_STATUS_CODE tells the reader to
                    // take it as a status and not as a parcel.
                    std::vector<uint8_t> word(sizeof(s.status));
                    memcpy(word.data(), &s.status, sizeof(s.status));
                    reply.flags = TF_STATUS_CODE;
                    reply.data_size = word.size();
                    reply.data.ptr.buffer = placeLocked(word);
                    break;
                }
                case REPLY: {
                    reply.data_size = s.data.size();
                    reply.data.ptr.buffer = placeLocked(s.data);
                    if (!s.offsets.empty()) {
                        // The offsets get a buffer of their own, sized in bytes: two offsets of 8
                        // bytes make an offsets_size of 16.
                        std::vector<uint8_t> offsets(s.offsets.size() * sizeof(binder_size_t));
                        memcpy(offsets.data(), s.offsets.data(), offsets.size());
                        reply.offsets_size = offsets.size();
                        reply.data.ptr.offsets = placeLocked(offsets);
                    }
                    break;
                }
            }
            mine->push_back(encode(BR_REPLY, &reply, sizeof(reply)));
            break;
        }
        default:
            // Other commands are recorded and have no effect. BC_FREE_BUFFER, for one, gives no
            // space back to the mapping.
            break;
    }
}

// Puts |bytes| in the mapping, 8-aligned, as the kernel puts a transaction there.
uint64_t FakeDriver::placeLocked(const std::vector<uint8_t>& bytes) {
    // Rounds up to a multiple of 8, which keeps mMapAt aligned: 13 bytes take (13 + 7) & ~7 = 16.
    const size_t size = (bytes.size() + 7) & ~static_cast<size_t>(7);
    // Starts over at the front when the rest is too small, so bytes placed earlier last only until
    // the position comes round to them again.
    if (mMapAt + size > mMap.size()) mMapAt = 0;
    uint8_t* const at = mMap.data() + mMapAt;
    if (!bytes.empty()) memcpy(at, bytes.data(), bytes.size());
    // Empty data still moves on by 8, so the next buffer does not share its address.
    mMapAt += size > 0 ? size : 8;
    return reinterpret_cast<uint64_t>(at);
}

std::vector<uint8_t> FakeDriver::encode(uint32_t cmd, const void* arg, size_t size) {
    // The argument follows the 4-byte command without padding, as a binder read buffer holds it.
    std::vector<uint8_t> out(sizeof(cmd) + size);
    memcpy(out.data(), &cmd, sizeof(cmd));
    // Commands without an argument pass NULL, which memcpy() must not be given even for 0 bytes.
    if (size > 0) memcpy(out.data() + sizeof(cmd), arg, size);
    return out;
}

}  // namespace test
}  // namespace android
