// vsim: a command-line client of the virtual-SIM service, like the platform's "service call" but
// typed for IVSIMService: one subcommand per operation, results printed readably. The commands are
// the rows of kCommands and the options those of kOptions; --help is made from both.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <android/log.h>
#include <binder/HostBinder.h>
#include <binder/IInterface.h>
#include <binder/IServiceManager.h>
#include <cutils/properties.h>
#include <utils/String8.h>
#include <vsim/IVSIMService.h>

#include "Answers.h"
#include "Cli.h"
#include "ProgramVersion.h"
#include "Remote.h"
#include "SimFields.h"

using namespace android;
using namespace android::cli;

namespace {

// Settings in the environment that vsim's own options override.
const char kWaitVariable[] = "VSIM_BINDER_WAIT_MS";
const char kTimeoutVariable[] = "VSIM_BINDER_CALL_TIMEOUT_MS";
const int kDefaultWaitMs = 5000;
const int kDefaultTimeoutMs = 30000;
// check and list ask each service one question each: a stopped or busy one must not hold them.
const int kProbeTimeoutMs = 1000;
const long long kMaxMs = 3600 * 1000;
// The library's log tag, for the messages that point at its lines.
const char kLibraryTag[] = "IVSIMService";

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
        case TIMED_OUT:
            return "TIMED_OUT";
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
    bool raw = false;
    std::vector<std::pair<const Field*, std::string>> fields;  // --imsi and the like, in order
    int waitMs = -1;                                           // --wait; -1 when not given
    int timeoutMs = -1;                                        // --timeout; -1 when not given
    std::vector<std::pair<int, std::string>> commandOptions;   // given: its group, its name
    std::string dir;  // the binder directory; empty on the kernel's driver

    std::vector<unsigned char> blockBytes;  // auth
    int enrollArg = ENROLL_DEFAULT;         // enroll
    int version = 0;                        // info, add
    std::vector<unsigned char> info;        // info, add
};

// The service a command calls. Its proxy sends through |binder|, which keeps each call's status.
struct Remote {
    sp<StatusBinder> binder;
    sp<IVSIMService> vsim;
};

[[noreturn]] void failStatus(const std::string& what, int st) {
    fail(st == DEAD_OBJECT || st == TIMED_OUT ? kUnreachable : kFailed,
         "%s: failed with status %d (0x%08x, %s)", what.c_str(), st, static_cast<unsigned>(st),
         explain(st));
}

// Exits when the transport failed the last call: its status says why, where the call's result
// (a string, a record or a value) cannot.
void checkTransport(const Call& call, const Remote& remote, const std::string& what) {
    const status_t st = remote.binder->lastStatus();
    if (st == NO_ERROR) return;
    if (st == TIMED_OUT)
        fail(kUnreachable, "%s: timed out after %d ms", what.c_str(), call.timeoutMs);
    if (st == DEAD_OBJECT) {
        fail(kUnreachable, "%s: the service %s is gone", what.c_str(),
             quoted(call.service).c_str());
    }
    failStatus(what, st);
}

// A null result with a clean transport is the service's own "no".
[[noreturn]] void noResult(const std::string& what) {
    fail(kFailed, "%s: no result (unknown to the service, or failed in it)", what.c_str());
}

// The IMSI operand of |call|'s command, checked as --imsi is, before the service is called.
void checkImsiArg(const Call& call) {
    const std::string& imsi = call.args[1];
    if (!example::validImsi(imsi)) {
        fail(kUsage, "%s %s: not 1 to 15 digits, as an IMSI is", call.args[0].c_str(),
             quoted(imsi).c_str());
    }
}

int printString(const Call& call, const Remote& remote, char* result) {
    const std::string& what = call.args[0];
    const bool have = result != NULL;
    const std::string text = have ? result : "";
    free(result);
    checkTransport(call, remote, what);
    if (!have) noResult(what);
    printf("%s: %s\n", what.c_str(), text.c_str());
    return 0;
}

int printStatus(const Call& call, const Remote& remote, const std::string& what, int st) {
    checkTransport(call, remote, what);
    if (st != 0) failStatus(what, st);
    printf("%s: ok\n", what.c_str());
    return 0;
}

// v1, v2 or v3 in the command's first argument.
int versionArg(const Call& call) {
    const std::string& v = call.args[1];
    const int version = v == "v1" ? 1 : v == "v2" ? 2 : v == "v3" ? 3 : 0;
    if (version == 0) {
        fail(kUsage, "%s: the version is v1, v2 or v3, not %s", call.args[0].c_str(), v.c_str());
    }
    return version;
}

// A SimInfo of call.version in the example service's layout, from the field options: every
// field not given is zero.
void buildInfo(Call& call) {
    const std::string what = call.args[0] + " " + call.args[1];
    call.info.assign(call.version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE, 0);
    const uint32_t version = static_cast<uint32_t>(call.version);
    memcpy(call.info.data(), &version, sizeof(version));
    bool haveImsi = false;
    for (const auto& given : call.fields) {
        const Field& field = *given.first;
        if (field.laterVersions && call.version == 1) {
            fail(kUsage, "%s: --%s is a field of versions 2 and 3", what.c_str(), field.name);
        }
        const std::string error = setField(field, given.second, call.info.data());
        if (!error.empty()) {
            fail(kUsage, "%s: --%s %s: %s", what.c_str(), field.name, given.second.c_str(),
                 error.c_str());
        }
        if (field.kind == kImsiField) haveImsi = true;
    }
    if (!haveImsi) fail(kUsage, "%s: --imsi IMSI is needed", what.c_str());
}

// ---------------------------------------------------------------------------
// The commands: what each reads from its arguments, and how it calls the service.

int runValue(Call& call, const Remote& remote) {
    const int value = remote.vsim->get_value();
    checkTransport(call, remote, "value");
    printf("value: %d\n", value);
    return 0;
}

void prepareAuth(Call& call) {
    checkImsiArg(call);
    if (call.block != NULL) {
        const HexResult hex = parseHex(call.block, &call.blockBytes);
        if (hex != kHexOk) fail(kUsage, "auth: --block %s: %s", call.block, hexError(hex));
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

void prepareInfo(Call& call) {
    call.version = versionArg(call);
    buildInfo(call);
    if (call.output == NULL) fail(kUsage, "info: -o FILE is needed: the block is binary");
}

int runInfo(Call& call, const Remote&) {
    if (!writeFile(call.output, call.info.data(), call.info.size())) {
        fail(kFailed, "info: %s: %s", call.output, strerror(errno));
    }
    printf("info %s: %zu bytes written to %s\n", call.args[1].c_str(), call.info.size(),
           call.output);
    return 0;
}

void prepareAdd(Call& call) {
    call.version = versionArg(call);
    const bool haveFile = call.args.size() == 3;
    if (haveFile && !call.fields.empty()) fail(kUsage, "add: give FILE or the fields, not both");
    if (!haveFile) {
        if (call.fields.empty()) fail(kUsage, "add: give FILE, or --imsi IMSI and other fields");
        buildInfo(call);
        return;
    }
    const char* const path = call.args[2].c_str();
    if (!readFile(path, &call.info)) fail(kUsage, "add: %s: %s", path, strerror(errno));
    const size_t want = call.version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE;
    if (call.info.size() != want) {
        fail(kUsage, "add: %s holds %zu bytes; a %s SimInfo has %zu", path, call.info.size(),
             call.args[1].c_str(), want);
    }
}

int runAdd(Call& call, const Remote& remote) {
    IVSIMService& vsim = *remote.vsim;
    const unsigned char* const info = call.info.data();
    const int st = call.version == 1   ? vsim.sim_add_v1(info)
                   : call.version == 2 ? vsim.sim_add_v2(info)
                                       : vsim.sim_add_v3(info);
    return printStatus(call, remote, "add " + call.args[1], st);
}

void prepareOp(Call& call) {
    checkImsiArg(call);
}

int runOp(Call& call, const Remote& remote) {
    const int st = remote.vsim->sim_op(call.args[1].c_str());
    return printStatus(call, remote, "op " + call.args[1], st);
}

void prepareGet(Call& call) {
    if (call.raw && call.output != NULL) fail(kUsage, "get: give --raw or -o FILE, not both");
    checkImsiArg(call);
}

int runGet(Call& call, const Remote& remote) {
    const std::string what = "get " + call.args[1];
    unsigned char* const record = remote.vsim->sim_get(call.args[1].c_str());
    if (remote.binder->lastStatus() != NO_ERROR) free(record);
    checkTransport(call, remote, what);
    if (record == NULL && !host::logShows(kLibraryTag, ANDROID_LOG_ERROR)) noResult(what);
    if (record == NULL) {
        // The proxy logs every reply without a record so, a miss included: say it is this one.
        fail(kFailed,
             "%s: no result (unknown to the service, or failed in it); the library's log line "
             "\"sim_get, sim size is illegal -1\" says the same: the reply held no record",
             what.c_str());
    }
    uint32_t version;
    memcpy(&version, record, sizeof(version));
    // The record's version tells its size; the copy has room for either.
    const size_t size = example::recordSize(version);
    if (call.output != NULL) {
        if (!writeFile(call.output, record, size)) {
            const int err = errno;
            free(record);
            fail(kFailed, "get: %s: %s", call.output, strerror(err));
        }
        printf("record: version %u, %zu bytes, written to %s\n", version, size, call.output);
    } else {
        printf("record: version %u, %zu bytes\n", version, size);
        if (call.raw) {
            hexDump(record, size);
        } else {
            printRecord(record, version);
        }
    }
    free(record);
    return 0;
}

// Where vsim looked for a service: the binder directory, or the driver's service manager.
std::string where(const Call& call) {
    if (call.dir.empty()) return "with the service manager of " + host::binderDevice();
    struct stat st;
    if (stat(call.dir.c_str(), &st) != 0 && errno == ENOENT) {
        return "in " + call.dir + ", which does not exist";
    }
    return "in " + call.dir;
}

// The bound that check and list keep themselves on each step of a service's answer: the
// sockets' transport keeps it as its call timeout, the driver has none.
int ownBound(const Call& call) {
    return call.dir.empty() ? Bound::left() : 0;
}

// The service manager did not answer within the bound (only the driver's is a process that can).
[[noreturn]] void managerSilent(const Call& call, const std::string& what) {
    fail(kUnreachable,
         "%s: timed out after %d ms: the service manager of %s did not answer (stopped or busy; "
         "see --timeout)",
         what.c_str(), call.timeoutMs, host::binderDevice().c_str());
}

// The service |name| as the service manager gives it, NULL when there is none; false when the
// manager did not answer in time.
bool lookUp(const Call& call, const String16& name, sp<IBinder>* found) {
    Bound::apply();
    const auto work = [name] { return defaultServiceManager()->checkService(name); };
    return runWithin(ownBound(call), work, found);
}

// Pings |binder| within the bound: TIMED_OUT when it did not answer in time.
status_t ping(const Call& call, const sp<IBinder>& binder) {
    const auto work = [binder] { return binder->pingBinder(); };
    status_t st = TIMED_OUT;
    runWithin(ownBound(call), work, &st);
    return st;
}

int runList(Call& call, const Remote&) {
    checkReachable(call.dir, "", true);
    const auto listing = [] { return defaultServiceManager()->listServices(); };
    Vector<String16> names;
    Bound::start(call.timeoutMs);
    if (!runWithin(ownBound(call), listing, &names)) managerSilent(call, "list");
    size_t shown = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const String8 name(names[i]);
        // One bound for each service's whole answer: its lookup, its ping and its descriptor.
        Bound::start(call.timeoutMs);
        sp<IBinder> found;
        const bool looked = lookUp(call, names[i], &found);
        if (looked && found == NULL) continue;
        debug("list: %s", quoted(name.string()).c_str());
        const sp<IBinder> binder = looked ? new StatusBinder(found) : NULL;
        const status_t st = binder != NULL ? ping(call, binder) : TIMED_OUT;
        if (st != NO_ERROR && st != TIMED_OUT) continue;
        const auto describe = [binder] {
            status_t unused;
            return descriptorOf(binder, &unused);
        };
        String16 descriptor;
        if (st == TIMED_OUT || !runWithin(ownBound(call), describe, &descriptor)) {
            // Listed, so that a stopped or busy service is not taken for none.
            printf("%s\t(no answer within %d ms)\n", name.string(), call.timeoutMs);
            ++shown;
            continue;
        }
        printf("%s\t%s\n", name.string(), String8(descriptor).string());
        ++shown;
    }
    debug("list: %zu of %zu name(s) %s answer", shown, names.size(), where(call).c_str());
    // An empty listing must not read as one from the wrong place: say where it looked.
    if (shown == 0 && names.empty()) say("list: no service %s", where(call).c_str());
    if (shown == 0 && !names.empty()) {
        say("list: no service answers %s (%zu name(s) there, whose services are gone)",
            where(call).c_str(), names.size());
    }
    return 0;
}

void prepareCheck(Call& call) {
    if (!call.dir.empty()) checkServiceName(call.args[1], call.dir, "check");
}

int runCheck(Call& call, const Remote&) {
    const std::string& name = call.args[1];
    checkReachable(call.dir, name, false);
    Bound::start(call.timeoutMs);  // the lookup and the ping together
    sp<IBinder> found;
    if (!lookUp(call, String16(name.c_str()), &found)) managerSilent(call, "check " + name);
    debug("check: %s %s", quoted(name).c_str(), found != NULL ? "connects" : "is not there");
    const status_t st = found != NULL ? ping(call, new StatusBinder(found)) : NAME_NOT_FOUND;
    if (st == TIMED_OUT) {
        fail(kUnreachable,
             "check %s: timed out after %d ms: %s is there but did not answer (stopped or busy; "
             "see --timeout)",
             name.c_str(), call.timeoutMs, quoted(name).c_str());
    }
    if (st != NO_ERROR) {
        fail(kFailed, "check %s: no service %s answers %s", name.c_str(), quoted(name).c_str(),
             where(call).c_str());
    }
    printf("check %s: answers\n", name.c_str());
    return 0;
}

// The options that belong to some commands only.
enum CommandOption {
    kNoOption = 0,
    kBlockOption = 1,   // --block, --block-file
    kOutputOption = 2,  // -o
    kRawOption = 4,     // --raw
    kFieldOption = 8,   // the SimInfo fields: --imsi and the others of kInfoFields
};
const int kGlobalOption = 0;

// What a command needs before it runs.
enum Reach {
    kOffline,    // nothing: it calls nobody
    kDirectory,  // the binder directory
    kService,    // the service named by --service, found (or waited for) before it runs
};

struct Command {
    const char* name;
    const char* args;     // its arguments, for the usage line
    const char* summary;  // what it does, for --help
    size_t minArgs;
    size_t maxArgs;
    int options;  // the CommandOption bits it takes
    Reach reach;
    // Reads and checks its arguments before the service is called, so that a bad command line
    // does not wait for the service; NULL when there is nothing to read. Exits on a bad one.
    void (*prepare)(Call& call);
    // Calls the service and prints the result; returns the exit status or exits.
    int (*run)(Call& call, const Remote& remote);
};

const Command kCommands[] = {
        {"value", "", "the service's value (GET_VALUE)", 0, 0, kNoOption, kService, NULL, runValue},
        {"auth", "IMSI APDU [--block HEX | --block-file F]",
         "authentication, with an optional byte block (AUTH)", 2, 2, kBlockOption, kService,
         prepareAuth, runAuth},
        {"enroll", "[N]", "enrollment, with N or the default 1024 (ENROLL)", 0, 1, kNoOption,
         kService, prepareEnroll, runEnroll},
        {"text", "", "the service's text (GET_TEXT)", 0, 0, kNoOption, kService, NULL, runText},
        {"add", "v1|v2|v3 FILE | v1|v2|v3 --imsi IMSI [FIELD]...",
         "upload the SimInfo block in FILE, or one of the fields below (SIM_ADD)", 1, 2,
         kFieldOption, kService, prepareAdd, runAdd},
        {"op", "IMSI", "the operation keyed by IMSI (SIM_OP)", 1, 1, kNoOption, kService, prepareOp,
         runOp},
        {"get", "IMSI [--raw | -o FILE]",
         "the SimRecord of IMSI by field, in hex, or into FILE (SIM_GET)", 1, 1,
         kOutputOption | kRawOption, kService, prepareGet, runGet},
        {"info", "v1|v2|v3 --imsi IMSI [FIELD]... -o FILE",
         "write a SimInfo block of these fields into FILE; calls nobody", 1, 1,
         kFieldOption | kOutputOption, kOffline, prepareInfo, runInfo},
        {"list", "",
         "every service that answers, with its interface descriptor;\n"
         "one that does not answer in time (--timeout, default\n"
         "1000 ms) is marked",
         0, 0, kNoOption, kDirectory, NULL, runList},
        {"check", "NAME",
         "exit 0 when the service NAME answers, 1 when there is none,\n"
         "3 when it does not answer in time (--timeout, default\n"
         "1000 ms); no waiting",
         1, 1, kNoOption, kDirectory, prepareCheck, runCheck},
};

const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return NULL;
}

// The commands that take |option|, for the messages that say so: "info and get".
std::string ownersOf(int option) {
    std::vector<std::string> names;
    for (const Command& c : kCommands) {
        if ((c.options & option) != 0) names.push_back(c.name);
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

[[noreturn]] void usage(int status);

// A number of milliseconds from |min| to an hour.
int millisecondsValue(const char* option, const char* value, long long min) {
    long long ms;
    if (!parseDecimal(value, min, kMaxMs, &ms)) {
        fail(kUsage, "%s %s: not a number of milliseconds from %lld to %lld", option, value, min,
             kMaxMs);
    }
    return static_cast<int>(ms);
}

void setService(Call& call, const char* value) {
    call.service = value;
}

void setProperty(Call&, const char* value) {
    const char* const eq = strchr(value, '=');
    if (eq == NULL || eq == value) fail(kUsage, "--property %s: not KEY=VALUE", value);
    const std::string key(value, eq - value);
    if (property_set(key.c_str(), eq + 1) != 0) {
        fail(kUsage, "--property %s: key of at most %d or value of at most %d bytes", value,
             PROPERTY_KEY_MAX - 1, PROPERTY_VALUE_MAX - 1);
    }
}

void setWait(Call& call, const char* value) {
    call.waitMs = millisecondsValue("--wait", value, 0);
}

void setTimeout(Call& call, const char* value) {
    call.timeoutMs = millisecondsValue("--timeout", value, 0);
}

// Before the first binder call, which decides the transport.
void setBinderDevice(Call&, const char* value) {
    host::setBinderDevice(value);
}

void setVerbose(Call&, const char*) {
    host::setLogFilter("*:d");
}

// The command's own output and errors stay: they are not log lines.
void setQuiet(Call&, const char*) {
    host::setLogFilter("*:s");
}

void showVersion(Call&, const char*) {
    printf("vsim (libvsim) %s\n", VSIM_PROGRAM_VERSION);
    exit(0);
}

void setBlock(Call& call, const char* value) {
    call.block = value;
}

void setBlockFile(Call& call, const char* value) {
    call.blockFile = value;
}

void setOutput(Call& call, const char* value) {
    call.output = value;
}

void setRaw(Call& call, const char*) {
    call.raw = true;
}

void showHelp(Call&, const char*) {
    usage(0);
}

struct Option {
    const char* name;
    const char* value;  // the name of its value, for --help; NULL when it takes none
    int group;          // kGlobalOption, or the CommandOption of the commands that take it
    void (*set)(Call& call, const char* value);
    const char* help;  // for --help; NULL for a command's own, which its usage line shows
};

const Option kOptions[] = {
        {"--service", "NAME", kGlobalOption, setService, "the service to call (default \"vsim\")"},
        {"--property", "KEY=VALUE", kGlobalOption, setProperty,
         "sets a system property for this call, e.g. ro.build.id,\n"
         "whose first letter picks how auth sends its block"},
        {"--wait", "MS", kGlobalOption, setWait,
         "how long a call waits for its service to appear\n"
         "(default $VSIM_BINDER_WAIT_MS, else 5000; 0: not at all)"},
        {"--timeout", "MS", kGlobalOption, setTimeout,
         "how long the service may take to answer, the wait for it\n"
         "and connecting included, 0 for no limit\n"
         "(default $VSIM_BINDER_CALL_TIMEOUT_MS, else 30000;\n"
         "check and list: 1000 for each service)"},
        {"--binder-device", "PATH", kGlobalOption, setBinderDevice,
         "call through the kernel's binder driver at PATH\n"
         "(default $VSIM_BINDER_DEVICE; unset: the sockets)"},
        {"-v", NULL, kGlobalOption, setVerbose,
         "debug lines too (ANDROID_LOG_TAGS='*:d'): vsim's own, tagged\n"
         "vsim: the binder directory, the service found, each\n"
         "transaction's code, status and time"},
        {"-q", NULL, kGlobalOption, setQuiet,
         "no log lines (ANDROID_LOG_TAGS='*:s'), not even a warning\n"
         "on ANDROID_LOG_TAGS itself: only the command's output and\n"
         "errors"},
        {"--version", NULL, kGlobalOption, showVersion, "prints the version and exits"},
        {"--help", NULL, kGlobalOption, showHelp, "prints this and exits"},
        {"-h", NULL, kGlobalOption, showHelp, NULL},
        {"--block", "HEX", kBlockOption, setBlock, NULL},
        {"--block-file", "F", kBlockOption, setBlockFile, NULL},
        {"-o", "FILE", kOutputOption, setOutput, NULL},
        {"--raw", NULL, kRawOption, setRaw, NULL},
};

const Option* findOption(const std::string& name) {
    for (const Option& o : kOptions) {
        if (name == o.name) return &o;
    }
    return NULL;
}

// One entry of --help, its text's lines under the column where the first one's starts.
void printHelpLine(FILE* out, const std::string& left, const char* text, int column = 24) {
    std::string rest = text;
    size_t nl = rest.find('\n');
    const std::string first = rest.substr(0, nl);
    if (static_cast<int>(left.size()) < column) {
        fprintf(out, "  %-*s %s\n", column - 1, left.c_str(), first.c_str());
    } else {
        fprintf(out, "  %s\n  %-*s %s\n", left.c_str(), column - 1, "", first.c_str());
    }
    while (nl != std::string::npos) {
        rest = rest.substr(nl + 1);
        nl = rest.find('\n');
        fprintf(out, "  %-*s %s\n", column - 1, "", rest.substr(0, nl).c_str());
    }
}

void usage(int status) {
    FILE* const out = status == 0 ? stdout : stderr;
    fprintf(out,
            "usage: vsim [OPTION]... COMMAND [ARGS]\n"
            "Calls the virtual-SIM service published under the name --service gives\n"
            "(default \"vsim\").\n"
            "\n"
            "commands:\n");
    for (const Command& c : kCommands) {
        std::string line = c.name;
        if (c.args[0] != '\0') line = line + " " + c.args;
        printHelpLine(out, line, c.summary, 31);
    }
    fprintf(out, "\noptions:\n");
    for (const Option& o : kOptions) {
        if (o.help == NULL) continue;
        printHelpLine(out, o.value != NULL ? std::string(o.name) + " " + o.value : o.name, o.help);
    }
    printHelpLine(out, "--",
                  "ends the options: what follows is the command and its\n"
                  "arguments, even where one starts with '-'");
    fprintf(out,
            "\n"
            "Logs (the library's and the Binder stand-in's) go to stderr. ANDROID_LOG_TAGS\n"
            "filters them with logcat's filter spec, TAG:P pairs with P one of v d i w e f s\n"
            "and '*' for every other tag, e.g. 'IVSIMService:s'; -v and -q replace it.\n"
            "\n"
            "SimInfo fields of info and add, in the example service's layout (zero where not "
            "given):\n");
    for (size_t i = 0; i < kInfoFieldCount; ++i) {
        const Field& f = kInfoFields[i];
        const char* const value = f.kind == kImsiField   ? "IMSI"
                                  : f.kind == kTextField ? "TEXT"
                                                         : "HEX";
        std::string text = f.kind == kImsiField ? std::string()
                                                : "at most " + std::to_string(f.size) + " bytes";
        if (f.about[0] != '\0') text += (text.empty() ? "" : ", ") + std::string(f.about);
        if (f.laterVersions) text += "; versions 2 and 3";
        printHelpLine(out, std::string("--") + f.name + " " + value, text.c_str());
    }
    fprintf(out,
            "\n"
            "Exit status: 0 success, 1 failure or no result (check: no such service), 2 usage,\n"
            "3 service unreachable, gone or timed out (check: there, but no answer in time).\n"
            "A failure inside the service reads as a value: GET_VALUE's reply has no room for a\n"
            "status, so only a refused or failed call of value is told apart.\n");
    exit(status);
}

// An option, not an operand: "-" alone and negative numbers ("-1", "-0x10") are operands.
bool isOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !isdigit(static_cast<unsigned char>(arg[1]));
}

// The options wherever they stand, up to "--"; the rest are the command and its arguments.
void parseOptions(int argc, char** argv, Call* call) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || !isOption(arg)) {
            call->args.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        const Option* const option = findOption(arg);
        const Field* const field = option == NULL && arg.compare(0, 2, "--") == 0
                                           ? findInfoField(arg.substr(2))
                                           : NULL;
        if (option == NULL && field == NULL)
            fail(kUsage, "unknown option %s (see vsim --help)", argv[i]);
        const char* value = NULL;
        if (field != NULL || option->value != NULL) {
            if (i + 1 >= argc) fail(kUsage, "%s needs a value", argv[i]);
            value = argv[++i];
        }
        const int group = field != NULL ? kFieldOption : option->group;
        if (group != kGlobalOption) call->commandOptions.push_back(std::make_pair(group, arg));
        if (field != NULL) {
            call->fields.push_back(std::make_pair(field, std::string(value)));
        } else {
            option->set(*call, value);
        }
    }
}

// The waits and timeouts not given on the command line: the environment's, else vsim's own;
// a command that probes services has a short timeout of its own.
void applyDefaults(Call* call, const Command& command) {
    long long ms;
    if (call->waitMs < 0) {
        const char* const env = getenv(kWaitVariable);
        call->waitMs = env != NULL && parseDecimal(env, 1, kMaxMs, &ms) ? static_cast<int>(ms)
                                                                        : kDefaultWaitMs;
    }
    if (call->timeoutMs < 0 && command.reach == kDirectory) call->timeoutMs = kProbeTimeoutMs;
    if (call->timeoutMs < 0) {
        const char* const env = getenv(kTimeoutVariable);
        call->timeoutMs = env != NULL && parseDecimal(env, 0, kMaxMs, &ms) ? static_cast<int>(ms)
                                                                           : kDefaultTimeoutMs;
    }
    host::setCallTimeoutMillis(call->timeoutMs);
}

// On the driver the service manager is a process of its own, vsim-servicemanager: without it
// every lookup finds nothing, which must not read as "no such service". Pinged within the
// command's bound, since a stopped one would hold the ping for ever.
void checkServiceManager(const Call& call, const char* what) {
    if (!call.dir.empty()) return;
    const sp<IBinder> manager = IInterface::asBinder(defaultServiceManager());
    const auto work = [manager] { return manager != NULL ? manager->pingBinder() : NO_INIT; };
    status_t st = TIMED_OUT;
    if (!runWithin(call.timeoutMs, work, &st)) managerSilent(call, what);
    if (st != NO_ERROR) {
        fail(kUnreachable, "%s: no service manager answers on %s (start vsim-servicemanager)", what,
             host::binderDevice().c_str());
    }
}

Remote findService(Call& call) {
    // The wait for the service and every call of the command together.
    Bound::start(call.timeoutMs);
    sp<IBinder> binder = waitForService(call.dir, call.service, call.waitMs);
    struct stat st;
    if (binder == NULL && Bound::over() && !call.dir.empty() &&
        lstat((call.dir + "/" + call.service).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        // Its socket is there, but the service did not let the lookup in before the bound.
        fail(kUnreachable,
             "%s: timed out after %d ms: %s is there but did not answer (stopped or busy; see "
             "--timeout)",
             call.args[0].c_str(), call.timeoutMs, quoted(call.service).c_str());
    }
    if (binder == NULL && call.dir.empty()) {
        fail(kUnreachable,
             "no service %s %s (is vsim-service running, with the same "
             "VSIM_BINDER_DEVICE?)",
             quoted(call.service).c_str(), where(call).c_str());
    }
    if (binder == NULL) {
        fail(kUnreachable,
             "no service %s %s (is vsim-service running, with the same "
             "VSIM_BINDER_DIR?)",
             quoted(call.service).c_str(), where(call).c_str());
    }
    Remote remote;
    remote.binder = new StatusBinder(binder);
    remote.vsim = IVSIMService::asInterface(remote.binder);
    return remote;
}

}  // namespace

int main(int argc, char** argv) {
    Call call;
    parseOptions(argc, argv, &call);
    if (call.args.empty())
        fail(kUsage, "no command: usage: vsim [OPTION]... COMMAND [ARGS] (see vsim --help)");
    const Command* const command = findCommand(call.args[0]);
    if (command == NULL) {
        fail(kUsage, "unknown command %s (see vsim --help)", quoted(call.args[0]).c_str());
    }
    for (const auto& given : call.commandOptions) {
        if ((command->options & given.first) == 0) {
            fail(kUsage, "%s belongs to %s", given.second.c_str(), ownersOf(given.first).c_str());
        }
    }
    if (call.block != NULL && call.blockFile != NULL) {
        fail(kUsage, "%s: give --block or --block-file, not both", command->name);
    }
    const size_t given = call.args.size() - 1;
    if (given < command->minArgs || given > command->maxArgs) {
        fail(kUsage,
             "%s: wrong number of arguments: usage: vsim [OPTION]... %s%s%s (see vsim --help)",
             command->name, command->name, command->args[0] != '\0' ? " " : "", command->args);
    }

    applyDefaults(&call, *command);
    std::string unusable;
    if (host::openBinderDevice(&unusable) != NO_ERROR) fail(kUnreachable, "%s", unusable.c_str());
    // On the driver there is no binder directory: the service manager judges the names.
    if (host::binderDevice().empty()) call.dir = host::binderDirectory();
    const std::string through = call.dir.empty() ? "binder device " + host::binderDevice()
                                                 : "binder directory " + call.dir;
    debug("%s; a service is waited for up to %d ms, each answer up to %d ms%s", through.c_str(),
          call.waitMs, call.timeoutMs, call.timeoutMs == 0 ? " (no limit)" : "");
    if (command->reach == kService && !call.dir.empty()) {
        checkServiceName(call.service, call.dir, "--service");
    }
    if (command->prepare != NULL) command->prepare(call);
    if (command->reach != kOffline) checkServiceManager(call, command->name);

    Remote remote;
    if (command->reach == kService) remote = findService(call);
    leave(command->run(call, remote));
}
