/*
 * What the example service answers, in one place: vsim-service builds its replies with these
 * functions, and the clients that check its replies (the load tests) compute what they expect
 * with the same ones. The layout of the blocks is in SimLayout.h.
 */
#ifndef VSIM_EXAMPLE_ANSWERS_H
#define VSIM_EXAMPLE_ANSWERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace android {
namespace example {

// The store holds at most this many SIMs, so that what a client can make the service hold stays
// bounded; an upload of one more IMSI gets NO_MEMORY.
const size_t kMaxSims = 1024;

// enroll(arg) answers for an |arg| from 1 to kMaxEnrollArg and gives no result for any other.
const int kMaxEnrollArg = 65536;

// Every answer of get_text() starts with this.
const char kTextPrefix[] = "vsim example service: ";

// The text of a fixed-size field: up to its first NUL byte, or all of it.
std::string fieldText(const unsigned char* field, size_t len);

// An IMSI that the service stores: 1 to 15 decimal digits.
bool validImsi(const std::string& imsi);

// The answer of auth() for the SIM uploaded as |info|, to |apdu| and the |len| bytes at |block|.
std::string authAnswer(const unsigned char* info, const char* imsi, const char* apdu,
                       unsigned int len, const unsigned char* block);

// Whether enroll(arg) answers at all.
bool enrollAccepts(int arg);

// The answer of the service's |count|-th enrollment, with |arg|.
std::string enrollAnswer(unsigned int count, int arg);

// The count and argument of an enroll() answer; false when |answer| is not one.
bool parseEnrollAnswer(const char* answer, unsigned int* count, int* arg);

// The answer of get_text() for a store of |sims| SIMs whose active one is |activeImsi| (empty
// when none is).
std::string textAnswer(size_t sims, const std::string& activeImsi);

// The size of the SimRecord of a SIM uploaded with |version|.
size_t recordSize(uint32_t version);

// Writes the recordSize(version) bytes of the SimRecord of a SIM uploaded as |info| with
// |version|, whose sim_op() count is |ops| and whose |active| word is 1 after the last sim_op().
void makeRecord(const unsigned char* info, uint32_t version, uint32_t active, uint32_t ops,
                unsigned char* record);

}  // namespace example
}  // namespace android

#endif  // VSIM_EXAMPLE_ANSWERS_H
