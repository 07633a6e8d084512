// What every part of vsim shares: its exit statuses, how it fails, and how it reads and prints
// the values of its command line.
#ifndef VSIM_CLI_CLI_H
#define VSIM_CLI_CLI_H

#include <stddef.h>

#include <string>
#include <vector>

namespace android {
namespace cli {

const int kFailed = 1;       // the service answered with a failure or no result
const int kUsage = 2;        // bad command line or input file
const int kUnreachable = 3;  // no such service, it went away, or it did not answer in time

// Prints "vsim: " and the message on stderr, after what is on stdout and every log line logged
// before it: the log has a writer thread of its own, which would otherwise come later.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// say()s the message and leave()s with |status|.
[[noreturn]] void fail(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Exits with |status| after flushing stdout and the log; once a thread was left waiting on a call
// (abandonThread()), without running the destructors that might free what that thread uses.
[[noreturn]] void leave(int status);

// Says that a thread still waits on a call that vsim stopped waiting for.
void abandonThread();

// A debug line of vsim's own in the log, under the tag "vsim": what -v (or ANDROID_LOG_TAGS with
// vsim:d) adds, since the library logs nothing at debug on a client's side.
void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Hex digits in pairs; spaces and ':' between them are skipped.
enum HexResult { kHexOk, kNotHex, kOddHex };
HexResult parseHex(const std::string& s, std::vector<unsigned char>* out);
// What a failed parseHex() says of its input.
const char* hexError(HexResult result);

// A whole decimal number from |min| to |max|; false for anything else.
bool parseDecimal(const std::string& s, long long min, long long max, long long* out);

bool readFile(const char* path, std::vector<unsigned char>* out);
bool writeFile(const char* path, const unsigned char* data, size_t size);

// 16 bytes a line with their ASCII; a run of lines equal to the one before shows as one "*".
void hexDump(const unsigned char* p, size_t size);

// |s| in double quotes, with '"', '\\' and every byte that is not printable ASCII escaped, so
// that what a service sends cannot drive the terminal.
std::string quoted(const std::string& s);

}  // namespace cli
}  // namespace android

#endif  // VSIM_CLI_CLI_H
