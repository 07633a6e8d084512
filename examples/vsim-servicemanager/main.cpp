// vsim-servicemanager: the context manager of the kernel's binder driver on the host, the part
// that a device's servicemanager plays. It keeps the names that services publish and gives
// their binders to the clients that ask, speaking API 23's IServiceManager at handle 0.
//
// Usage: vsim-servicemanager [--binder-device PATH]
//        vsim-servicemanager --help | --version
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include <android/log.h>
#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "ProgramVersion.h"

using namespace android;

namespace {

const char kTag[] = "vsim-servicemanager";

// API 23's IServiceManager, as its clients send it.
const char kDescriptor[] = "android.os.IServiceManager";
// The codes count up from FIRST_CALL_TRANSACTION in the order that clients number the calls, so
// moving an entry changes what is on the wire. onTransact() also uses the first and the last as
// the ends of its range.
enum {
    GET_SERVICE = IBinder::FIRST_CALL_TRANSACTION,
    CHECK_SERVICE,
    ADD_SERVICE,
    LIST_SERVICES,
};
// What the device's servicemanager answers a request it refuses.
const status_t kRefused = -1;
// The longest name, in UTF-16 units.
const size_t kMaxNameUnits = 127;

// One object serves the requests and receives the death notices of the binders it has registered.
// Both can come in on different threads of the pool, so mServices is touched only under mLock.
class ServiceManager : public BBinder, public IBinder::DeathRecipient {
public:
    const String16& getInterfaceDescriptor() const override {
        static const String16 sDescriptor(kDescriptor);
        return sDescriptor;
    }

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // Other codes go to BBinder before the token is checked, since a ping, for one, carries
        // none.
        if (code < GET_SERVICE || code > LIST_SERVICES) {
            return BBinder::onTransact(code, data, reply, flags);
        }
        // The check also moves the read position past the token, so the reads below start at the
        // request's own arguments and must follow the order in which the client wrote them.
        if (!data.enforceInterface(getInterfaceDescriptor())) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "code %u from uid %d: not %s", code,
                                IPCThreadState::self()->getCallingUid(), kDescriptor);
            return kRefused;
        }
        switch (code) {
            case GET_SERVICE:
            case CHECK_SERVICE:
                return find(data.readString16(), reply);
            case ADD_SERVICE: {
                const String16 name = data.readString16();
                const sp<IBinder> binder = data.readStrongBinder();
                data.readInt32();  // allowIsolated: there are no isolated processes here
                return add(name, binder, reply);
            }
            default:
                return list(data.readInt32(), reply);
        }
    }

    // Drops each name that the dead binder held, since one binder may be published under several.
    // A name that has since passed to another binder stays.
    void binderDied(const wp<IBinder>& who) override {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto it = mServices.begin(); it != mServices.end();) {
            // Only the addresses are compared, without promoting |who|. The entry holds a strong
            // reference, so no other binder can have that address while the entry exists.
            if (it->second.binder.get() == who.unsafe_get()) {
                __android_log_print(ANDROID_LOG_INFO, kTag, "service \"%s\" died",
                                    String8(it->first.data(), it->first.size()).string());
                it = mServices.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct Entry {
        sp<IBinder> binder;
        // The caller of the last add() that succeeded; it decides who may replace the entry while
        // its service lives.
        uid_t uid;
    };

    static std::u16string key(const String16& name) {
        return std::u16string(name.string(), name.size());
    }

    status_t find(const String16& name, Parcel* reply) {
        sp<IBinder> binder;
        {
            std::lock_guard<std::mutex> guard(mLock);
            auto it = mServices.find(key(name));
            // The copy keeps the binder referenced once the lock is released, even if binderDied()
            // erases the entry before the reply is written.
            if (it != mServices.end()) binder = it->second.binder;
        }
        // An unknown name reads as a NULL binder.
        if (binder == NULL) return reply->writeInt32(0);
        return reply->writeStrongBinder(binder);
    }

    // Works in three steps: the right to the name is checked under mLock, the death links are
    // changed without it, and the entry is stored under it again. A refusal returns kRefused and
    // writes nothing to |reply|.
    status_t add(const String16& name, const sp<IBinder>& binder, Parcel* reply) {
        const uid_t uid = IPCThreadState::self()->getCallingUid();
        const std::string printable = String8(name).string();
        // The limit counts UTF-16 units, not characters: 127 units pass and 128 are refused.
        if (name.size() == 0 || name.size() > kMaxNameUnits || binder == NULL) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "add \"%s\" from uid %d refused: %s",
                                printable.c_str(), uid,
                                binder == NULL ? "no binder" : "not a usable name");
            return kRefused;
        }
        sp<IBinder> replaced;
        {
            std::lock_guard<std::mutex> guard(mLock);
            // A dead holder does not block its name, even before binderDied() has removed the
            // entry. While uid 1000 holds a live service, uid 1001 is refused, but 1000 and 0 may
            // go on.
            auto it = mServices.find(key(name));
            // Only root, or the uid that holds a name whose service lives, may replace it.
            if (it != mServices.end() && it->second.binder->isBinderAlive() && uid != 0 &&
                uid != it->second.uid) {
                __android_log_print(ANDROID_LOG_WARN, kTag,
                                    "add \"%s\" from uid %d refused: uid %d holds it",
                                    printable.c_str(), uid, it->second.uid);
                return kRefused;
            }
            if (it != mServices.end()) replaced = it->second.binder;
        }
        // The recipient should not stay linked for a name that the old binder no longer holds.
        // Adding the same binder under its name again skips both this and the linking below, so
        // the link it has is kept.
        if (replaced != NULL && replaced != binder) replaced->unlinkToDeath(this);
        // A binder of this process (none is published here) cannot die apart from it.
        if (replaced != binder && binder->remoteBinder() != NULL &&
            binder->linkToDeath(this) != NO_ERROR) {
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "add \"%s\" from uid %d refused: its "
                                "process is gone",
                                printable.c_str(), uid);
            return kRefused;
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mServices[key(name)] = Entry{binder, uid};
        }
        __android_log_print(ANDROID_LOG_INFO, kTag, "add \"%s\" from uid %d", printable.c_str(),
                            uid);
        return reply->writeInt32(0);
    }

    // Gives one name a call, by its position in the sorted map, so a client asks for 0, 1, 2 and
    // so on. With three names, 0 to 2 are answered and the refusal of 3 marks the end.
    status_t list(int32_t index, Parcel* reply) {
        std::lock_guard<std::mutex> guard(mLock);
        if (index < 0 || static_cast<size_t>(index) >= mServices.size()) return kRefused;
        auto it = mServices.begin();
        std::advance(it, index);
        return reply->writeString16(it->first.data(), it->first.size());
    }

    std::mutex mLock;
    std::map<std::u16string, Entry> mServices;  // in the order of the names
};

[[noreturn]] void usage(int status) {
    FILE* const out = status == 0 ? stdout : stderr;
    fprintf(out,
            "Usage: vsim-servicemanager [--binder-device PATH]\n"
            "       vsim-servicemanager --help | --version\n"
            "\n"
            "The context manager of the kernel's binder driver: keeps the names that services\n"
            "publish with addService() and answers getService(), checkService() and\n"
            "listServices(), as a device's servicemanager does.\n"
            "\n"
            "  --binder-device PATH  the driver's device node (else VSIM_BINDER_DEVICE)\n"
            "  --help                this help\n"
            "  --version             the version\n");
    exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    const char* device = NULL;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") usage(0);
        if (arg == "--version") {
            printf("vsim-servicemanager (libvsim) %s\n", VSIM_PROGRAM_VERSION);
            return 0;
        }
        if (arg != "--binder-device") {
            fprintf(stderr, "vsim-servicemanager: %s %s\n",
                    arg[0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
            usage(2);
        }
        // The value has to be a further argument; the ++i below steps over it, so that the loop
        // does not take it for an option.
        if (i + 1 >= argc) {
            fprintf(stderr, "vsim-servicemanager: %s needs a value\n", argv[i]);
            usage(2);
        }
        device = argv[++i];
    }
    // Without the option nothing is set, which leaves the path from VSIM_BINDER_DEVICE in force.
    if (device != NULL) host::setBinderDevice(device);
    if (host::binderDevice().empty()) {
        fprintf(stderr,
                "vsim-servicemanager: no binder device: give --binder-device PATH or set "
                "VSIM_BINDER_DEVICE\n");
        return 2;
    }
    std::string why;
    if (host::openBinderDevice(&why) != NO_ERROR) {
        fprintf(stderr, "vsim-servicemanager: %s\n", why.c_str());
        return 3;
    }
    sp<ServiceManager> manager = new ServiceManager;
    const status_t err = host::becomeContextManager(manager);
    if (err != NO_ERROR) {
        // Statuses are negative errno values, so strerror() needs the sign turned.
        fprintf(stderr, "vsim-servicemanager: cannot become the context manager of %s: %s\n",
                host::binderDevice().c_str(),
                err == -EBUSY ? "another process is" : strerror(-err));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "context manager of %s",
                        host::binderDevice().c_str());
    // Death notices come on the pool's threads; the main thread serves with them.
    ProcessState::self()->startThreadPool();
    // Blocks for as long as the driver can be served, so coming back from it is a failure and ends
    // with the status of a device that cannot be opened.
    IPCThreadState::self()->joinThreadPool();
    fprintf(stderr, "vsim-servicemanager: the binder device %s failed\n",
            host::binderDevice().c_str());
    return 3;
}
