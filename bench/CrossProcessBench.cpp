// Across processes: GET_VALUE and AUTH through the host transport to a service process, beside a
// raw Unix-domain-socket ping-pong between two processes that moves the same bytes (the floor),
// and the throughput of concurrent clients.
#include "CrossProcess.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "Bench.h"
#include "BenchService.h"
#include "Paired.h"
#include "support/BinderDir.h"
#include "support/ChildProcess.h"
#include "support/ServiceProcess.h"
#include "support/UnixSocket.h"

namespace android {
namespace bench {

namespace {

const char kServiceName[] = "vsim-bench";

std::unique_ptr<test::BinderDir> sBinderDir;
std::unique_ptr<test::ServiceProcess> sService;

// The service process: publish and serve (it goes when the parent does).
int serve() {
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
    sp<BenchService> service = new BenchService;
    const status_t err = defaultServiceManager()->addService(String16(kServiceName), service);
    if (err != NO_ERROR) {
        fprintf(stderr, "bench: cannot publish the service: %d\n", err);
        return 1;
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

// The bytes a proxy sends and receives for these calls, for the ping-pong to move.
size_t getValueRequestSize() {
    Parcel p;
    p.writeInterfaceToken(IVSIMService::descriptor);
    return p.dataSize();
}

size_t authRequestSize(size_t len) {
    Parcel p;
    p.writeInterfaceToken(IVSIMService::descriptor);
    p.writeInt32(static_cast<int32_t>(strlen(kImsi)));
    p.writeCString(kImsi);
    p.writeInt32(static_cast<int32_t>(strlen(kApdu)));
    p.writeCString(kApdu);
    p.writeInt32(static_cast<int32_t>(len));
    std::vector<uint8_t> block(len);
    p.write(block.data(), len);
    return p.dataSize();
}

size_t authReplySize() {
    Parcel p;
    p.writeInt32(static_cast<int32_t>(strlen(kAuthResult)));
    p.writeCString(kAuthResult);
    return p.dataSize();
}

// The floor: a child that answers every |request|-byte message with a |reply|-byte one over a
// stream socket pair, as the service process answers a transaction, with nothing else around it.
class PingPongPeer {
public:
    PingPongPeer(size_t request, size_t reply)
        : mFd(-1),
          mChild(-1),
          mRequest(request),
          mReply(reply),
          mOut(request, 0x5a),
          mIn(request > reply ? request : reply, 0) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        // The buffers exist before fork(): the child only reads and writes, which is safe in a
        // child of a process with threads.
        mChild = test::startChild([&] {
            close(fds[0]);
            while (test::readFully(fds[1], mIn.data(), mRequest) &&
                   test::writeFully(fds[1], mOut.data(), mReply)) {
            }
            return 0;
        });
        close(fds[1]);
        if (mChild < 0) {
            close(fds[0]);
            return;
        }
        mFd = fds[0];
    }

    ~PingPongPeer() {
        if (mFd >= 0) close(mFd);  // the child sees the end and exits
        if (mChild > 0) test::waitChild(mChild);
    }

    bool ok() const { return mFd >= 0; }

    bool roundTrip() {
        return test::writeFully(mFd, mOut.data(), mRequest) &&
               test::readFully(mFd, mIn.data(), mReply);
    }

private:
    int mFd;
    pid_t mChild;
    const size_t mRequest;
    const size_t mReply;
    std::vector<uint8_t> mOut;
    std::vector<uint8_t> mIn;
};

void pingPong(benchmark::State& state, size_t request, size_t reply) {
    PingPongPeer peer(request, reply);
    if (!peer.ok()) {
        state.SkipWithError("no ping-pong peer");
        return;
    }
    for (auto _ : state) {
        if (!peer.roundTrip()) {
            state.SkipWithError("ping-pong peer lost");
            break;
        }
    }
    state.counters["bytes_out"] = static_cast<double>(request);
    state.counters["bytes_in"] = static_cast<double>(reply);
}

void BM_Socket_PingPong_GetValue(benchmark::State& state) {
    pingPong(state, getValueRequestSize(), sizeof(int32_t));
}
BENCHMARK(BM_Socket_PingPong_GetValue)->Name("BM_Socket_PingPong/GET_VALUE")->UseRealTime();

void BM_Socket_PingPong_Auth(benchmark::State& state) {
    pingPong(state, authRequestSize(static_cast<size_t>(state.range(0))), authReplySize());
}

void BM_Cross_GetValue(benchmark::State& state) {
    sp<IVSIMService> proxy = connectToService();
    if (proxy == NULL) {
        state.SkipWithError("no service process");
        return;
    }
    AllocScope allocs(state);
    for (auto _ : state) {
        if (proxy->get_value() != 42) {
            state.SkipWithError("GET_VALUE failed");
            break;
        }
    }
}

void BM_Cross_Auth(benchmark::State& state) {
    sp<IVSIMService> proxy = connectToService();
    if (proxy == NULL) {
        state.SkipWithError("no service process");
        return;
    }
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> block(len, 0x3c);
    AllocScope allocs(state);
    for (auto _ : state) {
        char* const result =
                proxy->auth(kImsi, kApdu, static_cast<unsigned int>(len), block.data());
        if (result == NULL) {
            state.SkipWithError("AUTH failed");
            break;
        }
        free(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// Each side of a pair runs right after the other, so that both see the same machine.
BENCHMARK(BM_Cross_GetValue)->UseRealTime();
BENCHMARK(BM_Socket_PingPong_Auth)
        ->Name("BM_Socket_PingPong/AUTH")
        ->Arg(0)
        ->Arg(4096)
        ->Arg(65536)
        ->UseRealTime();
BENCHMARK(BM_Cross_Auth)->Arg(0)->Arg(4096)->Arg(65536)->UseRealTime();

// The same pairs in alternation, for the ratios (see Paired.h).
void BM_Pair_Cross_GetValue(benchmark::State& state) {
    sp<IVSIMService> proxy = connectToService();
    PingPongPeer peer(getValueRequestSize(), sizeof(int32_t));
    if (proxy == NULL || !peer.ok()) {
        state.SkipWithError("no service process or no ping-pong peer");
        return;
    }
    runPaired(
            state, 8, [&] { return proxy->get_value() == 42; }, [&] { return peer.roundTrip(); });
}
BENCHMARK(BM_Pair_Cross_GetValue)->Name("BM_Pair/cross_GET_VALUE");

// The transport alone: a ping is answered by the binder itself, before the library's stub.
void BM_Pair_Cross_Ping(benchmark::State& state) {
    sp<IVSIMService> proxy = connectToService();
    PingPongPeer peer(0 + sizeof(int32_t), sizeof(int32_t));
    if (proxy == NULL || !peer.ok()) {
        state.SkipWithError("no service process or no ping-pong peer");
        return;
    }
    sp<IBinder> binder = IInterface::asBinder(proxy);
    runPaired(
            state, 8, [&] { return binder->pingBinder() == NO_ERROR; },
            [&] { return peer.roundTrip(); });
}
BENCHMARK(BM_Pair_Cross_Ping)->Name("BM_Pair/cross_PING");

void BM_Pair_Cross_Auth(benchmark::State& state) {
    const size_t len = static_cast<size_t>(state.range(0));
    sp<IVSIMService> proxy = connectToService();
    PingPongPeer peer(authRequestSize(len), authReplySize());
    if (proxy == NULL || !peer.ok()) {
        state.SkipWithError("no service process or no ping-pong peer");
        return;
    }
    std::vector<unsigned char> block(len, 0x3c);
    runPaired(
            state, 8,
            [&] {
                char* const result =
                        proxy->auth(kImsi, kApdu, static_cast<unsigned int>(len), block.data());
                const bool ok = result != NULL;
                free(result);
                return ok;
            },
            [&] { return peer.roundTrip(); });
}
BENCHMARK(BM_Pair_Cross_Auth)->Name("BM_Pair/cross_AUTH")->Arg(0)->Arg(4096)->Arg(65536);

// Each client thread has its own reference to the service, and so its own connection.
void BM_Cross_Throughput_GetValue(benchmark::State& state) {
    sp<IVSIMService> proxy = connectToService();
    if (proxy == NULL) {
        state.SkipWithError("no service process");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(proxy->get_value());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Cross_Throughput_GetValue)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

bool startServiceProcess() {
    sBinderDir.reset(new test::BinderDir("vsim-bench"));
    if (!sBinderDir->ok()) return false;
    sService.reset(new test::ServiceProcess(kServiceName));
    // Its complaints, if any, on this terminal.
    sService->setOutput(test::ServiceProcess::kInherit);
    return sService->fork(serve);
}

void stopServiceProcess() {
    if (sService != NULL) sService->stop();
    sService.reset();
    sBinderDir.reset();
}

sp<IVSIMService> connectToService() {
    if (sService == NULL || sService->pid() <= 0) return NULL;
    sp<IBinder> binder = defaultServiceManager()->getService(String16(kServiceName));
    if (binder == NULL) return NULL;
    return IVSIMService::asInterface(binder);
}

}  // namespace bench
}  // namespace android
