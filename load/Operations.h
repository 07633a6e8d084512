/*
 * The mixed transactions of a load client, one row per operation: how its request is made from
 * what the client holds, and how its reply is checked against what the example service does with
 * that request (examples/vsim-service/Answers.h).
 */
#ifndef VSIM_LOAD_OPERATIONS_H
#define VSIM_LOAD_OPERATIONS_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <vsim/IVSIMService.h>

namespace android {
namespace load {

// A small deterministic generator, one per client.
class Random {
public:
    explicit Random(uint64_t seed) : mState(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    uint32_t next() {
        mState ^= mState << 13;
        mState ^= mState >> 7;
        mState ^= mState << 17;
        return static_cast<uint32_t>(mState >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t mState;
};

// One SIM a client owns: its IMSI is its own, so nobody else changes it.
struct OwnSim {
    std::string imsi;
    uint32_t version = 0;  // 0 until uploaded
    std::vector<unsigned char> info;
    uint32_t ops = 0;
};

enum class Outcome {
    kRight,
    kWrong,   // a reply that does not match what was sent
    kFailed,  // a call that did not get through
};

// What one transaction is about: the client's service, its generator, the SIM drawn for the
// transaction, and how many of the client's SIMs the service holds.
struct Turn {
    IVSIMService& vsim;
    Random& rnd;
    OwnSim& sim;
    int held;
};

// What a transaction sent, beyond the SIM it is about.
struct Request {
    uint32_t version = 0;              // an upload's SimInfo version
    std::vector<unsigned char> info;   // an upload's SimInfo
    std::string apdu;                  // auth
    std::vector<unsigned char> block;  // auth; none when empty
    int arg = 0;                       // enroll
};

// What came back. It owns the results.
struct Reply {
    int status = 0;
    char* text = NULL;
    unsigned char* record = NULL;

    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        free(text);
        free(record);
    }
};

struct Operation {
    const char* name;
    uint32_t weight;  // its share of the transactions, in twelfths
    // Makes the request from what the client holds and calls the service.
    void (*send)(Turn& turn, Request* request, Reply* reply);
    // Checks the reply, and keeps in the client's SIM what the service now holds.
    Outcome (*check)(Turn& turn, const Request& request, const Reply& reply);
};

const size_t kOperationCount = 9;
extern const Operation kOperations[kOperationCount];

// An index into kOperations, drawn by weight.
size_t drawOperation(Random& rnd);

// A SimInfo of |version| for |imsi|, random in every other field.
std::vector<unsigned char> makeInfo(uint32_t version, const std::string& imsi, Random& rnd);

// Whether |record| is the record the service must send for |sim|, but for its active word, which
// every client's sim_op() changes: that one need only be 0 or 1.
bool recordMatches(const OwnSim& sim, const unsigned char* record);

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_OPERATIONS_H
