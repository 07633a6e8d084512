/*
 * Prints messages, ends the process, and converts between text, files and bytes for the rest of
 * the program. Messages pass through one helper that empties stdout and the log first, and fail()
 * then hands over to leave(), which picks the way to exit from a flag that abandonThread() sets
 * for good. The parsers report bad input to their caller instead of exiting, so the caller chooses
 * the message and the status.
 */
#include "Cli.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <android/log.h>
#include <binder/HostBinder.h>

namespace android {
namespace cli {

void debug(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(ANDROID_LOG_DEBUG, "vsim", fmt, ap);
    va_end(ap);
}

namespace {

std::atomic<bool> sAbandoned{false};

// The order matters: stdout and the log are emptied before stderr is written, so that the message
// comes last where they share a terminal.
void vsay(const char* fmt, va_list ap) {
    fflush(stdout);
    host::flushLog();
    fputs("vsim: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

}  // namespace

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

void fail(int status, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
    leave(status);
}

void leave(int status) {
    fflush(stdout);
    host::flushLog();
    if (!sAbandoned.load()) exit(status);
    // _exit() skips the flushing of stdio as well as the destructors, so stderr is flushed by
    // hand.
    fflush(stderr);
    _exit(status);
}

void abandonThread() {
    sAbandoned.store(true);
}

HexResult parseHex(const std::string& s, std::vector<unsigned char>* out) {
    std::vector<unsigned char> bytes;
    // The first digit of a pair, or -1 when none is waiting, since 0 is a digit too. For "1F:a0",
    // 1 waits, F makes 0x1f, the colon is skipped, and a0 makes the second byte. |out| is added to
    // only after the whole text has parsed.
    int high = -1;
    for (char c : s) {
        if (c == ' ' || c == ':') continue;
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return kNotHex;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) return kOddHex;
    out->insert(out->end(), bytes.begin(), bytes.end());
    return kHexOk;
}

const char* hexError(HexResult result) {
    return result == kNotHex ? "not hex" : "not an even number of hex digits";
}

bool parseDecimal(const std::string& s, long long min, long long max, long long* out) {
    // strtoll() would accept leading blanks and a '+', so the first character is checked here.
    if (s.empty() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) return false;
    char* end = NULL;
    errno = 0;
    const long long n = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < min || n > max) return false;
    *out = n;
    return true;
}

bool readFile(const char* path, std::vector<unsigned char>* out) {
    FILE* const f = fopen(path, "rb");
    if (f == NULL) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > 64 * 1024 * 1024) break;  // far above any transaction
    }
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

bool writeFile(const char* path, const unsigned char* data, size_t size) {
    FILE* const f = fopen(path, "wb");
    if (f == NULL) return false;
    const bool written = fwrite(data, 1, size, f) == size;
    // fclose() may change errno, so the value from the write is put back for the caller. A failing
    // fclose() counts as a failed write, because buffered bytes may be written only then.
    const int saved = errno;
    if (fclose(f) != 0) return false;
    errno = saved;
    return written;
}

void hexDump(const unsigned char* p, size_t size) {
    bool skipping = false;
    for (size_t off = 0; off < size; off += 16) {
        // Only a full row can be folded, so a short last row is printed. Of 48 equal bytes, the
        // first row is shown, the second prints "*" and the third prints nothing.
        if (off >= 16 && off + 16 <= size && memcmp(p + off, p + off - 16, 16) == 0) {
            if (!skipping) printf("  *\n");
            skipping = true;
            continue;
        }
        skipping = false;
        printf("  %04zx ", off);
        for (size_t i = off; i < off + 16; ++i) {
            if (i < size) {
                printf(" %02x", p[i]);
            } else {
                printf("   ");
            }
        }
        printf("  |");
        for (size_t i = off; i < off + 16 && i < size; ++i) {
            putchar(p[i] >= 0x20 && p[i] < 0x7f ? p[i] : '.');
        }
        printf("|\n");
    }
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Unsigned, so that a byte such as 0xff is printed as \xff and not as a sign-extended int.
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7f) {
            out += c;
        } else {
            char esc[5];
            snprintf(esc, sizeof(esc), "\\x%02x", b);
            out += esc;
        }
    }
    return out + "\"";
}

}  // namespace cli
}  // namespace android
