// A binder driver in the kernel's place, for unit tests of the stand-in's driver transport
// (host/driver/) without a device: every command a thread writes is recorded, every read is
// answered from what the test scripted, and each transaction the process sends gets the answer
// the test chose. Nothing goes anywhere: there is no other process.
#ifndef VSIM_TESTING_FAKE_DRIVER_H
#define VSIM_TESTING_FAKE_DRIVER_H

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/android/binder.h>
#include <utils/Errors.h>

#include "host/driver/DriverProcess.h"
#include "host/driver/Syscalls.h"

namespace android {
namespace test {

class FakeDriver : public host::Syscalls {
public:
    // What a thread wrote: the command, its argument, and the bytes a transaction or a reply
    // carried, with the writing thread's name and the number of the write it came in.
    struct Command {
        uint32_t cmd;
        std::vector<uint8_t> arg;
        std::vector<uint8_t> data;
        std::string thread;
        int write;

        // The argument read as a handle (reference commands), a pointer or cookie (the first 8
        // bytes: BC_FREE_BUFFER, BC_DEAD_BINDER_DONE), a handle and cookie (death notices), or a
        // transaction (BC_TRANSACTION, BC_REPLY).
        uint32_t handle() const;
        uint64_t pointer() const;
        uint64_t deathCookie() const;
        binder_transaction_data transaction() const;
    };

    // How the driver answers the process's next transaction.
    enum Answer {
        REPLY,         // BR_REPLY with the bytes given
        STATUS_REPLY,  // BR_REPLY flagged TF_STATUS_CODE, carrying the status given
        DEAD_REPLY,    // BR_DEAD_REPLY: the target's process is gone
        FAILED_REPLY,  // BR_FAILED_REPLY: it could not be delivered
    };

    FakeDriver();

    // A process of the stand-in on this driver, opened as on a device. Never destroyed, nor is
    // the driver: the process's pool threads may still be on their way out when a test ends.
    static FakeDriver* make();
    host::DriverProcess* process() const { return mProcess; }

    // The answer to the next transaction; without one, REPLY with no bytes. A REPLY may carry
    // objects at |offsets|; a one-way transaction is completed whatever the REPLY, and gets a
    // DEAD_REPLY or FAILED_REPLY instead of its completion, as from the kernel.
    void answerNext(Answer answer, const std::vector<uint8_t>& data = {}, status_t status = 0,
                    const std::vector<binder_size_t>& offsets = {});
    // A return for the pool: the first of its threads that reads takes it.
    void toPool(uint32_t cmd, const void* arg, size_t size);
    template <class T>
    void toPool(uint32_t cmd, const T& arg) {
        toPool(cmd, &arg, sizeof(arg));
    }
    // A transaction for the pool to the object |cookie| (its weak references at |ptr|; 0 and 0
    // for the context manager), sent by |pid| and |uid|, its bytes put in the process's mapping.
    // Returns where they lie: the buffer the process must free.
    uint64_t transactionToPool(uint64_t ptr, uint64_t cookie, uint32_t code, uint32_t flags,
                               const std::vector<uint8_t>& data, pid_t pid, uid_t uid,
                               const std::vector<binder_size_t>& offsets = {});
    // Bytes put in the process's mapping, as the driver puts a buffer object's there: where
    // they lie.
    uint64_t place(const std::vector<uint8_t>& bytes);
    // The next BC_REPLY does not fit its caller: the writer reads BR_TRANSACTION_COMPLETE, and the
    // driver stops reading that write right behind the reply, as the kernel does.
    void failNextReply();

    // What the process wrote so far, all of it or the commands |cmd|.
    std::vector<Command> commands() const;
    std::vector<Command> commands(uint32_t cmd) const;
    // Waits until the process has written |count| commands |cmd|; false after 5 s.
    bool waitFor(uint32_t cmd, size_t count = 1);
    // The descriptors the process closed through it, in order.
    std::vector<int> closed() const;

    // From now on every ioctl fails as on a closed device (EBADF): the pool's threads stop, and
    // this returns once each has said BC_EXIT_LOOPER (false after 5 s).
    bool shutDown();

    // The system calls, as the process makes them.
    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(size_t length, int prot, int flags, int fd) override;
    int munmap(void* addr, size_t length) override;
    int close(int fd) override;

private:
    typedef std::deque<std::vector<uint8_t>> Returns;

    int writeRead(binder_write_read* bwr);
    void handleLocked(uint32_t cmd, const uint8_t* arg, size_t argSize, Returns* mine, bool* stop);
    uint64_t placeLocked(const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> encode(uint32_t cmd, const void* arg, size_t size);

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    host::DriverProcess* mProcess = NULL;
    std::vector<uint8_t> mMap;
    size_t mMapAt = 0;
    std::vector<Command> mCommands;
    int mWrites = 0;
    std::map<std::thread::id, Returns> mThreadReturns;
    std::map<std::thread::id, bool> mLoopers;  // true while it loops
    Returns mPoolReturns;
    struct Scripted {
        Answer answer;
        std::vector<uint8_t> data;
        status_t status;
        std::vector<binder_size_t> offsets;
    };
    std::deque<Scripted> mAnswers;
    bool mFailNextReply = false;
    bool mClosed = false;
    std::vector<int> mClosedFds;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_FAKE_DRIVER_H
