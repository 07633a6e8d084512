// vsim: a command-line client of the virtual-SIM service, like the platform's "service call" but
// typed for IVSIMService: one subcommand per operation, results printed readably. The commands are
// the rows of kCommands; --help is made from them.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <cutils/properties.h>
#include <vsim/IVSIMService.h>

#include "ProgramVersion.h"

using namespace android;

namespace {

const int kFailed = 1;       // the service answered with a failure or no result
const int kUsage = 2;        // bad command line or input file
const int kUnreachable = 3;  // no such service, or it went away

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

// The command line, and what a command reads from its arguments before it calls the service.
struct Call {
    std::string service = "vsim";
    std::vector<std::string> args;  // the command and its arguments
    const char* block = NULL;
    const char* blockFile = NULL;
    const char* output = NULL;

    std::vector<unsigned char> blockBytes;  // auth
    int enrollArg = ENROLL_DEFAULT;         // enroll
    int version = 0;                        // add
    std::vector<unsigned char> info;        // add
};

// The service a command calls.
struct Remote {
    sp<IBinder> binder;
    sp<IVSIMService> vsim;
};

// A null result is the service's "no": tell it from a service that went away.
[[noreturn]] void noResult(const Call& call, const Remote& remote, const char* what) {
    if (remote.binder->pingBinder() == DEAD_OBJECT) {
        fail(kUnreachable, "%s: the service \"%s\" is gone", what, call.service.c_str());
    }
    fail(kFailed, "%s: no result (refused, unknown, or failed in the service)", what);
}

int printString(const Call& call, const Remote& remote, char* result) {
    const char* const what = call.args[0].c_str();
    if (result == NULL) noResult(call, remote, what);
    printf("%s: %s\n", what, result);
    free(result);
    return 0;
}

int printStatus(const char* what, int st) {
    if (st == 0) {
        printf("%s: ok\n", what);
        return 0;
    }
    fail(st == DEAD_OBJECT ? kUnreachable : kFailed, "%s: failed with status %d (0x%08x, %s)", what,
         st, static_cast<unsigned>(st), explain(st));
}

// ---------------------------------------------------------------------------
// The commands: what each reads from its arguments, and how it calls the service.

int runValue(Call& call, const Remote& remote) {
    const int value = remote.vsim->get_value();
    if (value == 0 && remote.binder->pingBinder() == DEAD_OBJECT) {
        fail(kUnreachable, "value: the service \"%s\" is gone", call.service.c_str());
    }
    printf("value: %d\n", value);
    return 0;
}

void prepareAuth(Call& call) {
    if (call.block != NULL && !parseHex(call.block, &call.blockBytes)) {
        fail(kUsage, "auth: --block %s: not an even number of hex digits", call.block);
    }
    if (call.blockFile != NULL && !readFile(call.blockFile, &call.blockBytes)) {
        fail(kUsage, "auth: %s: %s", call.blockFile, strerror(errno));
    }
}

int runAuth(Call& call, const Remote& remote) {
    const char* const imsi = call.args[1].c_str();
    const char* const apdu = call.args[2].c_str();
    if (call.block == NULL && call.blockFile == NULL) {
        return printString(call, remote, remote.vsim->auth(imsi, apdu));
    }
    static unsigned char sEmpty;
    std::vector<unsigned char>& block = call.blockBytes;
    return printString(call, remote,
                       remote.vsim->auth(imsi, apdu, static_cast<unsigned int>(block.size()),
                                         block.empty() ? &sEmpty : block.data()));
}

void prepareEnroll(Call& call) {
    if (call.args.size() != 2) return;
    char* end = NULL;
    errno = 0;
    const long n = strtol(call.args[1].c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
        fail(kUsage, "enroll: %s is not a 32-bit number", call.args[1].c_str());
    }
    call.enrollArg = static_cast<int>(n);
}

int runEnroll(Call& call, const Remote& remote) {
    IVSIMService& vsim = *remote.vsim;
    return printString(call, remote,
                       call.args.size() == 2 ? vsim.enroll(call.enrollArg) : vsim.enroll());
}

int runText(Call& call, const Remote& remote) {
    return printString(call, remote, remote.vsim->get_text());
}

void prepareAdd(Call& call) {
    const std::string& v = call.args[1];
    call.version = v == "v1" ? 1 : v == "v2" ? 2 : v == "v3" ? 3 : 0;
    if (call.version == 0) fail(kUsage, "add: the version is v1, v2 or v3, not %s", v.c_str());
    const char* const path = call.args[2].c_str();
    if (!readFile(path, &call.info)) fail(kUsage, "add: %s: %s", path, strerror(errno));
    const size_t want = call.version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE;
    if (call.info.size() != want) {
        fail(kUsage, "add: %s holds %zu bytes; a %s SimInfo has %zu", path, call.info.size(),
             v.c_str(), want);
    }
}

int runAdd(Call& call, const Remote& remote) {
    IVSIMService& vsim = *remote.vsim;
    const unsigned char* const info = call.info.data();
    const int st = call.version == 1   ? vsim.sim_add_v1(info)
                   : call.version == 2 ? vsim.sim_add_v2(info)
                                       : vsim.sim_add_v3(info);
    return printStatus(("add " + call.args[1]).c_str(), st);
}

int runOp(Call& call, const Remote& remote) {
    return printStatus(("op " + call.args[1]).c_str(), remote.vsim->sim_op(call.args[1].c_str()));
}

int runGet(Call& call, const Remote& remote) {
    unsigned char* const record = remote.vsim->sim_get(call.args[1].c_str());
    if (record == NULL) noResult(call, remote, ("get " + call.args[1]).c_str());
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

// The options that belong to one command.
enum CommandOption {
    kNoOption = 0,
    kBlockOption = 1,   // --block, --block-file
    kOutputOption = 2,  // -o
};

struct Command {
    const char* name;
    const char* args;     // its arguments, for the usage line
    const char* summary;  // what it does, for --help
    size_t minArgs;
    size_t maxArgs;
    int options;  // the CommandOption bits it takes
    // Reads and checks its arguments before the service is called, so that a bad command line
    // does not wait for the service; NULL when there is nothing to read. Exits on a bad one.
    void (*prepare)(Call& call);
    // Calls the service and prints the result; returns the exit status or exits.
    int (*run)(Call& call, const Remote& remote);
};

const Command kCommands[] = {
        {"value", "", "the service's value (GET_VALUE)", 0, 0, kNoOption, NULL, runValue},
        {"auth", "IMSI APDU [--block HEX | --block-file F]",
         "authentication, with an optional byte block (AUTH)", 2, 2, kBlockOption, prepareAuth,
         runAuth},
        {"enroll", "[N]", "enrollment, with N or the default 1024 (ENROLL)", 0, 1, kNoOption,
         prepareEnroll, runEnroll},
        {"text", "", "the service's text (GET_TEXT)", 0, 0, kNoOption, NULL, runText},
        {"add", "v1|v2|v3 FILE", "upload the SimInfo block in FILE (SIM_ADD)", 2, 2, kNoOption,
         prepareAdd, runAdd},
        {"op", "IMSI", "the operation keyed by IMSI (SIM_OP)", 1, 1, kNoOption, NULL, runOp},
        {"get", "IMSI [-o FILE]", "the SimRecord of IMSI, in hex or into FILE (SIM_GET)", 1, 1,
         kOutputOption, NULL, runGet},
};

const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return NULL;
}

// The command that takes |option|, for the messages that say so.
const char* ownerOf(int option) {
    for (const Command& c : kCommands) {
        if ((c.options & option) != 0) return c.name;
    }
    return "";
}

[[noreturn]] void usage(int status) {
    FILE* const out = status == 0 ? stdout : stderr;
    fprintf(out,
            "usage: vsim [-v | -q] [--service NAME] [--property KEY=VALUE]... COMMAND [ARGS]\n"
            "Calls the virtual-SIM service published as NAME (default \"vsim\").\n"
            "\n"
            "commands:\n");
    for (const Command& c : kCommands) {
        std::string line = c.name;
        if (c.args[0] != '\0') line = line + " " + c.args;
        if (line.size() <= 30) {
            fprintf(out, "  %-30s %s\n", line.c_str(), c.summary);
        } else {
            fprintf(out, "  %s\n  %-30s %s\n", line.c_str(), "", c.summary);
        }
    }
    fprintf(out,
            "\n"
            "  --property KEY=VALUE  sets a system property for this call, e.g. ro.build.id,\n"
            "                        whose first letter picks how auth sends its block\n"
            "  -v                    the log's debug lines too (ANDROID_LOG_TAGS='*:d')\n"
            "  -q                    no log lines: only the command's output and errors\n"
            "  --version             print the version and exit\n"
            "\n"
            "Logs (the library's and the Binder stand-in's) go to stderr. ANDROID_LOG_TAGS\n"
            "filters them with logcat's filter spec, TAG:P pairs with P one of v d i w e f s\n"
            "and '*' for every other tag, e.g. 'IVSIMService:s'; -v and -q replace it.\n"
            "\n"
            "Exit status: 0 success, 1 failure or no result, 2 usage, 3 service unreachable.\n"
            "A refused value reads as 0: GET_VALUE's reply has no room for a failure.\n");
    exit(status);
}

// The global options, and the command's own wherever they stand; the rest are the command and
// its arguments.
void parseOptions(int argc, char** argv, Call* call) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") usage(0);
        if (arg == "--version") {
            printf("vsim (libvsim) %s\n", VSIM_PROGRAM_VERSION);
            exit(0);
        }
        if (arg == "-v" || arg == "-q") {
            host::setLogFilter(arg == "-v" ? "*:d" : "*:s");  // the command's own lines stay
            continue;
        }
        if (arg == "--service" || arg == "--property" || arg == "--block" ||
            arg == "--block-file" || arg == "-o") {
            if (!hasValue) fail(kUsage, "%s needs a value", arg.c_str());
            const char* const value = argv[++i];
            if (arg == "--service") {
                call->service = value;
            } else if (arg == "--property") {
                const char* const eq = strchr(value, '=');
                if (eq == NULL || eq == value) fail(kUsage, "--property %s: not KEY=VALUE", value);
                const std::string key(value, eq - value);
                if (property_set(key.c_str(), eq + 1) != 0) {
                    fail(kUsage, "--property %s: key of at most %d or value of at most %d bytes",
                         value, PROPERTY_KEY_MAX - 1, PROPERTY_VALUE_MAX - 1);
                }
            } else if (arg == "--block") {
                call->block = value;
            } else if (arg == "--block-file") {
                call->blockFile = value;
            } else {
                call->output = value;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            fail(kUsage, "unknown option %s (see --help)", argv[i]);
        }
        call->args.push_back(arg);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Call call;
    parseOptions(argc, argv, &call);
    if (call.args.empty()) usage(kUsage);
    const Command* const command = findCommand(call.args[0]);
    const int options = command != NULL ? command->options : kNoOption;
    if ((call.block != NULL || call.blockFile != NULL) && (options & kBlockOption) == 0) {
        fail(kUsage, "--block and --block-file belong to %s", ownerOf(kBlockOption));
    }
    if (call.block != NULL && call.blockFile != NULL) {
        fail(kUsage, "%s: give --block or --block-file, not both", command->name);
    }
    if (call.output != NULL && (options & kOutputOption) == 0) {
        fail(kUsage, "-o belongs to %s", ownerOf(kOutputOption));
    }
    if (command == NULL) fail(kUsage, "unknown command \"%s\" (see --help)", call.args[0].c_str());

    const size_t given = call.args.size() - 1;
    if (given < command->minArgs || given > command->maxArgs) {
        fprintf(stderr, "vsim: %s: wrong number of arguments\n", command->name);
        usage(kUsage);
    }
    if (command->prepare != NULL) command->prepare(call);

    Remote remote;
    remote.binder = defaultServiceManager()->getService(String16(call.service.c_str()));
    if (remote.binder == NULL) {
        fail(kUnreachable,
             "no service \"%s\" (is vsim-service running, with the same "
             "VSIM_BINDER_DIR?)",
             call.service.c_str());
    }
    remote.vsim = IVSIMService::asInterface(remote.binder);
    return command->run(call, remote);
}
