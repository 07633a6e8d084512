// vsim: a command-line client of the virtual-SIM service, like the platform's "service call" but
// typed for IVSIMService: one subcommand per operation, results printed readably.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <cutils/properties.h>
#include <vsim/IVSIMService.h>

using namespace android;

namespace {

const int kFailed = 1;       // the service answered with a failure or no result
const int kUsage = 2;        // bad command line or input file
const int kUnreachable = 3;  // no such service, or it went away

[[noreturn]] void usage(int status) {
    fprintf(status == 0 ? stdout : stderr,
            "usage: vsim [--service NAME] [--property KEY=VALUE]... COMMAND [ARGS]\n"
            "Calls the virtual-SIM service published as NAME (default \"vsim\").\n"
            "\n"
            "commands:\n"
            "  value                          the service's value (GET_VALUE)\n"
            "  auth IMSI APDU [--block HEX | --block-file F]\n"
            "                                 authentication, with an optional byte block (AUTH)\n"
            "  enroll [N]                     enrollment, with N or the default 1024 (ENROLL)\n"
            "  text                           the service's text (GET_TEXT)\n"
            "  add v1|v2|v3 FILE              upload the SimInfo block in FILE (SIM_ADD)\n"
            "  op IMSI                        the operation keyed by IMSI (SIM_OP)\n"
            "  get IMSI [-o FILE]             the SimRecord of IMSI, in hex or into FILE "
            "(SIM_GET)\n"
            "\n"
            "  --property KEY=VALUE  sets a system property for this call, e.g. ro.build.id,\n"
            "                        whose first letter picks how auth sends its block\n"
            "\n"
            "Exit status: 0 success, 1 failure or no result, 2 usage, 3 service unreachable.\n"
            "A refused value reads as 0: GET_VALUE's reply has no room for a failure.\n");
    exit(status);
}

[[noreturn]] void fail(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(int status, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("vsim: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(status);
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

bool parseHex(const std::string& s, std::vector<unsigned char>* out) {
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
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out->push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

// 16 bytes a line; a run of lines equal to the one before shows as one "*".
void hexDump(const unsigned char* p, size_t size) {
    bool skipping = false;
    for (size_t off = 0; off < size; off += 16) {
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

const char* explain(int status) {
    switch (status) {
        case PERMISSION_DENIED:
            return "PERMISSION_DENIED: the caller does not hold com.quilvo.permission.VSIM";
        case ERR_SIM_INFO_INVALID:
            return "ERR_SIM_INFO_INVALID: the block was refused for its size or version";
        case DEAD_OBJECT:
            return "DEAD_OBJECT: the service is gone";
        case FAILED_TRANSACTION:
            return "FAILED_TRANSACTION: the transaction was too large";
        case NOT_ENOUGH_DATA:
            return "NOT_ENOUGH_DATA: the reply held no status";
        case NAME_NOT_FOUND:
            return "NAME_NOT_FOUND";
        case BAD_VALUE:
            return "BAD_VALUE";
        case NO_MEMORY:
            return "NO_MEMORY";
        default:
            return "the service's own status";
    }
}

struct Call {
    std::string service = "vsim";
    std::vector<std::string> args;
    const char* block = NULL;
    const char* blockFile = NULL;
    const char* output = NULL;
};

// A null result is the service's "no": tell it from a service that went away.
[[noreturn]] void noResult(const Call& call, const sp<IBinder>& binder, const char* what) {
    if (binder->pingBinder() == DEAD_OBJECT) {
        fail(kUnreachable, "%s: the service \"%s\" is gone", what, call.service.c_str());
    }
    fail(kFailed, "%s: no result (refused, unknown, or failed in the service)", what);
}

int status(const char* what, int st) {
    if (st == 0) {
        printf("%s: ok\n", what);
        return 0;
    }
    fail(st == DEAD_OBJECT ? kUnreachable : kFailed, "%s: failed with status %d (0x%08x, %s)", what,
         st, static_cast<unsigned>(st), explain(st));
}

void expectArgs(const Call& call, size_t min, size_t max) {
    if (call.args.size() - 1 < min || call.args.size() - 1 > max) {
        fprintf(stderr, "vsim: %s: wrong number of arguments\n", call.args[0].c_str());
        usage(kUsage);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Call call;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") usage(0);
        if (arg == "--service" || arg == "--property" || arg == "--block" ||
            arg == "--block-file" || arg == "-o") {
            if (!hasValue) fail(kUsage, "%s needs a value", arg.c_str());
            const char* const value = argv[++i];
            if (arg == "--service") {
                call.service = value;
            } else if (arg == "--property") {
                const char* const eq = strchr(value, '=');
                if (eq == NULL || eq == value) fail(kUsage, "--property %s: not KEY=VALUE", value);
                const std::string key(value, eq - value);
                if (property_set(key.c_str(), eq + 1) != 0) {
                    fail(kUsage, "--property %s: key of at most %d or value of at most %d bytes",
                         value, PROPERTY_KEY_MAX - 1, PROPERTY_VALUE_MAX - 1);
                }
            } else if (arg == "--block") {
                call.block = value;
            } else if (arg == "--block-file") {
                call.blockFile = value;
            } else {
                call.output = value;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            fail(kUsage, "unknown option %s (see --help)", argv[i]);
        call.args.push_back(arg);
    }
    if (call.args.empty()) usage(kUsage);
    const std::string command = call.args[0];
    if ((call.block != NULL || call.blockFile != NULL) && command != "auth") {
        fail(kUsage, "--block and --block-file belong to auth");
    }
    if (call.block != NULL && call.blockFile != NULL) {
        fail(kUsage, "auth: give --block or --block-file, not both");
    }
    if (call.output != NULL && command != "get") fail(kUsage, "-o belongs to get");

    static const char* const kCommands[] = {"value", "auth", "enroll", "text", "add", "op", "get"};
    bool known = false;
    for (const char* c : kCommands) known = known || command == c;
    if (!known) fail(kUsage, "unknown command \"%s\" (see --help)", command.c_str());

    // Arguments first, so that a bad command line does not wait for the service.
    std::vector<unsigned char> block;
    std::vector<unsigned char> info;
    int enrollArg = ENROLL_DEFAULT;
    int version = 0;
    if (command == "value" || command == "text") {
        expectArgs(call, 0, 0);
    } else if (command == "auth") {
        expectArgs(call, 2, 2);
        if (call.block != NULL && !parseHex(call.block, &block)) {
            fail(kUsage, "auth: --block %s: not an even number of hex digits", call.block);
        }
        if (call.blockFile != NULL && !readFile(call.blockFile, &block)) {
            fail(kUsage, "auth: %s: %s", call.blockFile, strerror(errno));
        }
    } else if (command == "enroll") {
        expectArgs(call, 0, 1);
        if (call.args.size() == 2) {
            char* end = NULL;
            errno = 0;
            const long n = strtol(call.args[1].c_str(), &end, 0);
            if (*end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
                fail(kUsage, "enroll: %s is not a 32-bit number", call.args[1].c_str());
            }
            enrollArg = static_cast<int>(n);
        }
    } else if (command == "add") {
        expectArgs(call, 2, 2);
        const std::string& v = call.args[1];
        version = v == "v1" ? 1 : v == "v2" ? 2 : v == "v3" ? 3 : 0;
        if (version == 0) fail(kUsage, "add: the version is v1, v2 or v3, not %s", v.c_str());
        const char* const path = call.args[2].c_str();
        if (!readFile(path, &info)) fail(kUsage, "add: %s: %s", path, strerror(errno));
        const size_t want = version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE;
        if (info.size() != want) {
            fail(kUsage, "add: %s holds %zu bytes; a %s SimInfo has %zu", path, info.size(),
                 v.c_str(), want);
        }
    } else {  // op, get
        expectArgs(call, 1, 1);
    }

    sp<IBinder> binder = defaultServiceManager()->getService(String16(call.service.c_str()));
    if (binder == NULL) {
        fail(kUnreachable,
             "no service \"%s\" (is vsim-service running, with the same "
             "VSIM_BINDER_DIR?)",
             call.service.c_str());
    }
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);

    if (command == "value") {
        const int value = vsim->get_value();
        if (value == 0 && binder->pingBinder() == DEAD_OBJECT) {
            fail(kUnreachable, "value: the service \"%s\" is gone", call.service.c_str());
        }
        printf("value: %d\n", value);
        return 0;
    }
    if (command == "auth" || command == "enroll" || command == "text") {
        char* result;
        if (command == "auth") {
            const char* const imsi = call.args[1].c_str();
            const char* const apdu = call.args[2].c_str();
            if (call.block == NULL && call.blockFile == NULL) {
                result = vsim->auth(imsi, apdu);
            } else {
                static unsigned char sEmpty;
                result = vsim->auth(imsi, apdu, static_cast<unsigned int>(block.size()),
                                    block.empty() ? &sEmpty : block.data());
            }
        } else if (command == "enroll") {
            result = call.args.size() == 2 ? vsim->enroll(enrollArg) : vsim->enroll();
        } else {
            result = vsim->get_text();
        }
        if (result == NULL) noResult(call, binder, command.c_str());
        printf("%s: %s\n", command.c_str(), result);
        free(result);
        return 0;
    }
    if (command == "add") {
        const int st = version == 1   ? vsim->sim_add_v1(info.data())
                       : version == 2 ? vsim->sim_add_v2(info.data())
                                      : vsim->sim_add_v3(info.data());
        return status(("add " + call.args[1]).c_str(), st);
    }
    if (command == "op") {
        return status(("op " + call.args[1]).c_str(), vsim->sim_op(call.args[1].c_str()));
    }

    // get
    unsigned char* const record = vsim->sim_get(call.args[1].c_str());
    if (record == NULL) noResult(call, binder, ("get " + call.args[1]).c_str());
    uint32_t recordVersion;
    memcpy(&recordVersion, record, sizeof(recordVersion));
    // The record's version tells its size; the copy has room for either.
    const size_t size = recordVersion == 1 ? SIM_RECORD_V1_SIZE : SIM_RECORD_V2_SIZE;
    if (call.output != NULL) {
        FILE* const f = fopen(call.output, "wb");
        const bool ok = f != NULL && fwrite(record, 1, size, f) == size;
        if (f != NULL && fclose(f) != 0) {
            free(record);
            fail(kFailed, "get: %s: %s", call.output, strerror(errno));
        }
        if (!ok) {
            free(record);
            fail(kFailed, "get: %s: %s", call.output, strerror(errno));
        }
        printf("record: version %u, %zu bytes, written to %s\n", recordVersion, size, call.output);
    } else {
        printf("record: version %u, %zu bytes\n", recordVersion, size);
        hexDump(record, size);
    }
    free(record);
    return 0;
}
