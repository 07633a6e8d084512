/*
 * Private to the stand-in: who a service of the socket transport lets in. Every client that a
 * listening socket holds is accepted here, and admitted or turned away by its peer's uid with a
 * greeting that says why (WireFormat.h): a service that is stopping turns everyone away, a uid
 * holds at most VSIM_BINDER_MAX_CONNECTIONS_PER_UID connections, and a service out of
 * descriptors gives up the one it keeps in reserve to accept the next client only to tell it so,
 * so that it learns at once instead of waiting in the queue.
 */
#ifndef ANDROID_HOST_ADMISSION_H
#define ANDROID_HOST_ADMISSION_H

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

namespace android {
namespace host {

// A listening socket as admission sees it: its descriptor, the name it serves, and the instance
// number that every greeting on it carries.
struct ListenerId {
    int fd;
    const std::string& name;
    uint64_t instance;
};

// A connection let in.
struct Admitted {
    int fd;
    pid_t pid;
    uid_t uid;
};

class Admission {
public:
    enum Result {
        ADMITTED,      // |*out| holds a connection, which counts for its uid until left()
        TURNED_AWAY,   // a client was told why it is not served, and hung up on
        NONE_WAITING,  // the queue is empty
        PAUSE,         // accepting fails for now (memory, no reserve): try again at a tick
    };

    Admission();

    // Takes the next client waiting on |listener|.
    Result acceptOne(const ListenerId& listener, bool stopping, Admitted* out);
    // Turns away every client still waiting on |listener|: the service is stopping.
    void turnAwayAll(const ListenerId& listener);
    // A connection of |uid| that was admitted ended.
    void left(uid_t uid);
    // Keeps a descriptor in reserve; false while there is none to be had.
    bool keepReserve();

    // The greeting that opens every connection, sent before the client sends anything: its
    // socket's buffer is empty, so it goes whole at once.
    static void greet(int fd, uint32_t code, uint64_t instance);
    // A number for a publication that no other is likely to have had: the greeting names it, so
    // a reference knows a service restarted under its name from the one it was given.
    static uint64_t newInstance();

private:
    struct UidConnections {
        int count;
        bool refusing;  // logged that it holds the most it may
    };

    int turnAwayForDescriptors(const ListenerId& listener);
    uint32_t verdictLocked(const ListenerId& listener, uid_t uid, bool stopping);
    void troubleBeginsLocked(const ListenerId& listener, int err);

    std::mutex mLock;
    std::map<uid_t, UidConnections> mPerUid;
    int mReserveFd;  // given up to accept and turn away a client when descriptors run out
    // Accepting fails (out of descriptors, memory): from the first failure to the next accept.
    // Logged at most once a minute, however often it comes and goes.
    bool mTrouble;
    bool mTroubleLogged;
    long long mTroubleLoggedMs;
    unsigned mTurnedAway;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_ADMISSION_H
