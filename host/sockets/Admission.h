/*
 * Private to the stand-in: who a service of the socket transport lets in. Every client that a
 * listening socket holds is accepted here, and admitted or turned away by its peer's uid with a
 * greeting that says why (WireFormat.h). The host's sockets face every local user, so admission
 * favours those who may be served, as the receive budget does:
 *  - a service that is stopping turns everyone away;
 *  - a uid granted nothing whose connection was hung up for cause (a frame beyond its share,
 *    garbage, a deadline passed) is held back for a while that doubles with each repeat: its new
 *    connections are turned away at once, counted and not logged one by one;
 *  - a uid holds at most VSIM_BINDER_MAX_CONNECTIONS_PER_UID connections;
 *  - the uids granted nothing together hold at most a quarter of the connections that the
 *    process's descriptor limit allows, so that the rest stays for the service's own uid and the
 *    uids granted something;
 *  - a service out of descriptors gives up the one it keeps in reserve to accept the next client
 *    only to tell it so, so that it learns at once instead of waiting in the queue.
 * The service's own uid and granted uids are never held back, and never counted with the others.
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

// A connection let in, and whether it counts with the uids granted nothing (as its uid was when
// it was let in).
struct Admitted {
    int fd;
    pid_t pid;
    uid_t uid;
    bool ungranted;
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
    // A connection that was admitted as |client| ended.
    void left(const Admitted& client);
    // The service is hanging up on |client| for what it sent or failed to take in time: a uid
    // granted nothing is held back, from now, before the client can see the hang-up and dial
    // again. During a hold, the hang-ups of the connections it had are no repeat.
    void holdBack(const Admitted& client, const std::string& name);
    // Keeps a descriptor in reserve, and takes the descriptor limit anew; false while there is
    // no reserve to be had.
    bool keepReserve();
    // At a tick of the server's timer: says how many connections each uid whose hold ended had
    // turned away, and forgets the repeats of those long quiet. True while a uid is held back or
    // its count is still to be said.
    bool tick();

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
    // A uid granted nothing that was hung up on for cause.
    struct Hold {
        int repeats;          // holds in a row, each twice as long as the last
        long long untilMs;    // turned away until then
        long long holdMs;     // the last hold's length
        unsigned turnedAway;  // during the last hold, not said yet
        std::string name;     // the service that held it back, for the log
    };

    int turnAwayForDescriptors(const ListenerId& listener);
    uint32_t verdictLocked(const ListenerId& listener, uid_t uid, bool exempted, long long now,
                           bool stopping);
    void troubleBeginsLocked(const ListenerId& listener, int err);
    void forgetOneHoldLocked();
    static bool exempt(uid_t uid);

    std::mutex mLock;
    std::map<uid_t, UidConnections> mPerUid;
    std::map<uid_t, Hold> mHolds;
    // Connections held by uids granted nothing, the most they may hold together (a quarter of
    // the descriptor limit), and whether that was logged; then how many were turned away for it.
    int mUngranted;
    int mUngrantedMost;
    bool mUngrantedFull;
    unsigned mUngrantedTurnedAway;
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
