// End to end: binder objects in parcels between processes, which only the kernel's binder driver
// carries (the sockets refuse them), and what the driver's service manager does where the socket
// transport's binder directory differs: its names, a dead service's name, a restarted service.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "e2e_fixture.h"

namespace android {
namespace e2e {
namespace {

const char kEchoName[] = "echo";

enum : uint32_t {
    kCallBack = IBinder::FIRST_CALL_TRANSACTION,  // calls the binder in the request with kTwice
    kMake,                                        // reply: a new binder of the service's
    kSame,                                        // reply: the binder of the request
    kTwice,                                       // reply: twice the int32, then the caller's pid
};

// Answers kTwice: twice the request's int32, and the pid of whoever called.
class Twice : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != kTwice) return BBinder::onTransact(code, data, reply, flags);
        reply->writeInt32(2 * data.readInt32());
        reply->writeInt32(IPCThreadState::self()->getCallingPid());
        return NO_ERROR;
    }
};

class Echo : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        switch (code) {
            case kCallBack: {
                sp<IBinder> callback = data.readStrongBinder();
                if (callback == NULL) return BAD_VALUE;
                Parcel request, answer;
                request.writeInt32(data.readInt32());
                const status_t err = callback->transact(kTwice, request, &answer);
                if (err != NO_ERROR) return err;
                reply->writeInt32(answer.readInt32());
                reply->writeInt32(answer.readInt32());
                return NO_ERROR;
            }
            case kMake:
                return reply->writeStrongBinder(new Twice);
            case kSame:
                return reply->writeStrongBinder(data.readStrongBinder());
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }
};

int serveEcho() {
    if (defaultServiceManager()->addService(String16(kEchoName), new Echo) != NO_ERROR) return 1;
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

class BinderObjectsTest : public ServiceFixture {
protected:
    void startEcho() {
        mService.reset(new test::ServiceProcess(kEchoName));
        ASSERT_TRUE(mService->fork(serveEcho));
        ASSERT_TRUE(mService->waitReady(kBoundMs)) << mService->log();
    }
};

// In a child: a process that hands out its objects serves them from its pool (the driver tells
// it there when the other side lets them go), and this one forks more services after.
TEST_F(BinderObjectsTest, BindersCrossProcessesOnTheDriverOnly) {
    startEcho();
    const pid_t servicePid = mService->pid();
    const bool driver = onDriver();
    EXPECT_EQ(0, runInChild([&] {
                  test::ChildChecks checks;
                  sp<IBinder> echo = serviceBinder(kEchoName);
                  if (echo == NULL) return 100;
                  ProcessState::self()->startThreadPool();
                  sp<IBinder> local = new Twice;

                  // The service calls back into this process while this thread waits for its reply:
                  // the callback runs on this thread, with the service as its caller.
                  Parcel data, reply;
                  data.writeStrongBinder(local);
                  data.writeInt32(21);
                  const status_t err = echo->transact(kCallBack, data, &reply);
                  if (!driver) {
                      checks.expect(err == INVALID_OPERATION, "refused on the sockets");
                      checks.expect(echo->pingBinder() == NO_ERROR, "the service answers after");
                      return checks.failures;
                  }
                  if (err != NO_ERROR) return 101;
                  checks.expect(reply.readInt32() == 42, "called back");
                  checks.expect(reply.readInt32() == servicePid, "by the service");

                  // A binder of the service's own: a reference here, which reaches that process.
                  Parcel none, made;
                  if (echo->transact(kMake, none, &made) != NO_ERROR) return 102;
                  sp<IBinder> remote = made.readStrongBinder();
                  if (remote == NULL) return 103;
                  checks.expect(remote->localBinder() == NULL, "a reference");
                  checks.expect(remote != echo, "another object");
                  Parcel request, answer;
                  request.writeInt32(5);
                  checks.expect(remote->transact(kTwice, request, &answer) == NO_ERROR,
                                "call the reference");
                  checks.expect(answer.readInt32() == 10, "its answer");
                  checks.expect(answer.readInt32() == getpid(), "this process its caller");

                  // This process's object comes back as itself, and a reference as the same
                  // reference.
                  for (const sp<IBinder>& b : {local, remote}) {
                      Parcel out, back;
                      out.writeStrongBinder(b);
                      checks.expect(echo->transact(kSame, out, &back) == NO_ERROR,
                                    "send and take back");
                      checks.expect(back.readStrongBinder() == b, "the same binder back");
                  }

                  // The service kept none of this process's object: once this process lets go too,
                  // it goes.
                  wp<IBinder> weak = local;
                  data.freeData();  // which held it too
                  local.clear();
                  checks.expect(eventually([&] { return weak.promote() == NULL; }), "let go");
                  return checks.failures;
              }));
}

class DriverServiceManagerTest : public BinderObjectsTest {};

// What a child process publishes goes with it: names left behind would outlive this test.
TEST_F(DriverServiceManagerTest, NamesAsTheDeviceTakesThem) {
    SKIP_ON_SOCKETS("the context manager's names; the sockets' are in BinderDirectoryTest");
    const std::string longest(127, 'n');
    const bool otherUser = getuid() == 0 && deviceOpensAs(nobodyUid());
    EXPECT_EQ(0, runInChild([&] {
                  test::ChildChecks checks;
                  sp<IServiceManager> sm = defaultServiceManager();
                  sp<IBinder> service = new Twice;
                  struct Case {
                      std::string name;
                      status_t want;
                  };
                  const Case cases[] = {
                          {"", PERMISSION_DENIED},
                          {longest, NO_ERROR},
                          {longest + "n", PERMISSION_DENIED},
                          {"with/slash", NO_ERROR},  // no socket's name: any units will do
                          {"twice", NO_ERROR},
                  };
                  for (const Case& c : cases) {
                      const String16 name(c.name.c_str());
                      checks.expect(sm->addService(name, service) == c.want,
                                    "add \"" + c.name + "\"");
                      sp<IBinder> found = sm->checkService(name);
                      // In the process that published it, the object itself.
                      checks.expect(c.want == NO_ERROR ? found == service : found == NULL,
                                    "find \"" + c.name + "\"");
                  }
                  checks.expect(sm->addService(String16("null"), NULL) == BAD_VALUE,
                                "add a NULL binder");
                  Vector<String16> names = sm->listServices();
                  int ours = 0;
                  for (size_t i = 0; i < names.size(); ++i) {
                      for (const char* n : {longest.c_str(), "with/slash", "twice"}) {
                          ours += names[i] == String16(n);
                      }
                  }
                  checks.expect(ours == 3, "listed");

                  // Adding a name that is held replaces it, for the uid that holds it.
                  sp<IBinder> other = new Twice;
                  checks.expect(sm->addService(String16("twice"), other) == NO_ERROR, "replace");
                  checks.expect(sm->checkService(String16("twice")) == other, "replaced");
                  if (otherUser) {
                      checks.expect(runInChild(
                                            [&] {
                                                sp<IBinder> mine = new Twice;
                                                return defaultServiceManager()->addService(
                                                               String16("twice"), mine) ==
                                                                       PERMISSION_DENIED
                                                               ? 0
                                                               : 1;
                                            },
                                            nobodyUid()) == 0,
                                    "another uid refused");
                      checks.expect(sm->checkService(String16("twice")) == other, "still held");
                  }
                  return checks.failures;
              }));
    // Its names go with it.
    for (const char* n : {longest.c_str(), "with/slash", "twice"}) {
        EXPECT_TRUE(eventually([&] { return serviceBinder(n) == NULL; })) << n;
    }
}

TEST_F(DriverServiceManagerTest, ADeadServiceIsForgottenAndARestartedOneIsNew) {
    SKIP_ON_SOCKETS("the context manager's death notices and the driver's handles");
    startEcho();
    sp<IBinder> old = serviceBinder(kEchoName);
    ASSERT_TRUE(old != NULL);
    mService->kill();
    EXPECT_TRUE(eventually([] { return serviceBinder(kEchoName) == NULL; }));
    EXPECT_THAT(old->pingBinder(), IsStatus(DEAD_OBJECT));

    startEcho();
    sp<IBinder> fresh = serviceBinder(kEchoName);
    ASSERT_TRUE(fresh != NULL);
    EXPECT_TRUE(fresh != old);
    EXPECT_THAT(fresh->pingBinder(), IsStatus(NO_ERROR));
    // The old reference stays dead: it does not follow the name to the new service.
    EXPECT_THAT(old->pingBinder(), IsStatus(DEAD_OBJECT));
    EXPECT_FALSE(old->isBinderAlive());
}

TEST(DriverDeviceTest, AnUnusableDeviceIsOneErrorNamingIt) {
    SKIP_ON_SOCKETS("the device is the driver's");
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    const std::string missing = "/nonexistent/binder";
    const Case cases[] = {
            {{vsimCliPath(), "--binder-device", missing, "value"}, 3},
            {{vsimCliPath(), "--binder-device", "/dev/null", "list"}, 3},
            {{vsimServicePath(), "--binder-device", missing}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[2]);
        char path[] = "/tmp/vsim-device-XXXXXX";
        const int out = mkstemp(path);
        ASSERT_GE(out, 0);
        EXPECT_EQ(c.status, runInChild([&] {
                      dup2(out, STDOUT_FILENO);
                      dup2(out, STDERR_FILENO);
                      std::vector<char*> args;
                      for (const std::string& a : c.argv)
                          args.push_back(const_cast<char*>(a.c_str()));
                      args.push_back(NULL);
                      execv(args[0], args.data());
                      return 127;
                  }));
        close(out);
        std::ifstream in(path);
        const std::string printed((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        unlink(path);
        EXPECT_NE(std::string::npos, printed.find(c.argv[2])) << printed;
        // One line: no log line beside the program's own message.
        EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
    }
}

}  // namespace
}  // namespace e2e
}  // namespace android
