// In one process: every transaction through a proxy, the stub and the in-process transport; the
// same operations on the local object (the lower bound); the parcel work alone (the floor); the
// refused call with the transaction lock free and held; throughput of concurrent clients.
#include "InProcess.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/Parcel.h>

#include "Bench.h"
#include "BenchService.h"
#include "support/SimData.h"

namespace android {
namespace bench {

namespace {

// A service, a remote reference to it with this process's uid granted, and both ways in.
struct Fixture {
    sp<BenchService> service;
    sp<IVSIMService> proxy;
    sp<IVSIMService> local;

    Fixture()
        : service(new BenchService),
          proxy(IVSIMService::asInterface(host::remoteBinderFor(service))),
          local(IVSIMService::asInterface(sp<IBinder>(service))) {
        host::grantPermission(String16(VSIM_PERMISSION), getuid());
    }
};

Fixture& fixture() {
    static Fixture* sFixture = new Fixture;
    return *sFixture;
}

std::vector<unsigned char> block(size_t size) {
    std::vector<unsigned char> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 31 + 7);
    return b;
}

// The allocations that the library's own rules make in one round trip through the stub: the
// stub's copies of string arguments, the implementation's result and the proxy's copy of it.
const int kStringResult = 2;  // the implementation's and the proxy's copy

IVSIMService& target(bool remote) {
    return remote ? *fixture().proxy : *fixture().local;
}

// The library's allocations through the stub; none is counted against the local object.
int libraryAllocs(bool remote, int stub, int results) {
    return remote ? stub + results : -1;
}

void BM_GetValue(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    AllocScope allocs(state, libraryAllocs(remote, 0, 0));
    for (auto _ : state) benchmark::DoNotOptimize(s.get_value());
}

void BM_Auth2(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    AllocScope allocs(state, libraryAllocs(remote, 2, kStringResult));
    for (auto _ : state) free(s.auth(kImsi, kApdu));
}

void BM_Auth(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data = block(len);
    AllocScope allocs(state, libraryAllocs(remote, 2, kStringResult));
    for (auto _ : state) {
        free(s.auth(kImsi, kApdu, static_cast<unsigned int>(len), data.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_Enroll(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    AllocScope allocs(state, libraryAllocs(remote, 0, kStringResult));
    for (auto _ : state) free(s.enroll());
}

void BM_SimAdd(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    const uint32_t version = static_cast<uint32_t>(state.range(0));
    std::vector<unsigned char> info =
            test::simInfo(version, version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE);
    AllocScope allocs(state, libraryAllocs(remote, 0, 0));
    for (auto _ : state) {
        switch (version) {
            case 1:
                benchmark::DoNotOptimize(s.sim_add_v1(info.data()));
                break;
            case 2:
                benchmark::DoNotOptimize(s.sim_add_v2(info.data()));
                break;
            default:
                benchmark::DoNotOptimize(s.sim_add_v3(info.data()));
                break;
        }
    }
}

void BM_SimOp(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    AllocScope allocs(state, libraryAllocs(remote, 1, 0));
    for (auto _ : state) benchmark::DoNotOptimize(s.sim_op(kImsi));
}

void BM_SimGet(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    AllocScope allocs(state, libraryAllocs(remote, 1, 2));
    for (auto _ : state) free(s.sim_get(kImsi));
}

void BM_GetText(benchmark::State& state, bool remote) {
    IVSIMService& s = target(remote);
    AllocScope allocs(state, libraryAllocs(remote, 0, kStringResult));
    for (auto _ : state) free(s.get_text());
}

#define VSIM_BENCH_BOTH(fn, name)              \
    BENCHMARK_CAPTURE(fn, name##_proxy, true); \
    BENCHMARK_CAPTURE(fn, name##_local, false)

VSIM_BENCH_BOTH(BM_GetValue, GET_VALUE);
VSIM_BENCH_BOTH(BM_Auth2, AUTH_noblock);
BENCHMARK_CAPTURE(BM_Auth, AUTH_proxy, true)->Arg(0)->Arg(4096);
BENCHMARK_CAPTURE(BM_Auth, AUTH_local, false)->Arg(0)->Arg(4096);
VSIM_BENCH_BOTH(BM_Enroll, ENROLL);
BENCHMARK_CAPTURE(BM_SimAdd, SIM_ADD_proxy, true)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK_CAPTURE(BM_SimAdd, SIM_ADD_local, false)->Arg(1)->Arg(2)->Arg(3);
VSIM_BENCH_BOTH(BM_SimOp, SIM_OP);
VSIM_BENCH_BOTH(BM_SimGet, SIM_GET);
VSIM_BENCH_BOTH(BM_GetText, GET_TEXT);

// Growth: the cost per byte of the block is the slope between the sizes.
BENCHMARK_CAPTURE(BM_Auth, AUTH_growth, true)->RangeMultiplier(4)->Range(16, 512 << 10);

// ---------------------------------------------------------------------------
// The floor: only the parcel work of a round trip, with no binder, stub, permission or lock
// (InProcess.h).

void BM_Floor_GetValue(benchmark::State& state) {
    AllocScope allocs(state);
    for (auto _ : state) floorGetValue();
}
BENCHMARK(BM_Floor_GetValue);

void BM_Floor_Auth(benchmark::State& state) {
    std::vector<unsigned char> bytes = block(static_cast<size_t>(state.range(0)));
    AllocScope allocs(state);
    for (auto _ : state) floorAuth(bytes);
}
BENCHMARK(BM_Floor_Auth)->Arg(4096);

// ---------------------------------------------------------------------------
// A refused call (the caller lacks the permission) with the transaction lock free, and while
// another thread's transaction holds it.

const uid_t kStranger = 1000000007;

void refusedLoop(benchmark::State& state, const sp<IVSIMService>& proxy) {
    host::CallingIdentity stranger(kStranger, getpid());
    AllocScope allocs(state);
    for (auto _ : state) benchmark::DoNotOptimize(proxy->get_value());
}

void BM_Refused_LockFree(benchmark::State& state) {
    refusedLoop(state, fixture().proxy);
}
BENCHMARK(BM_Refused_LockFree);

void BM_Refused_LockHeld(benchmark::State& state) {
    sp<BlockingService> service = new BlockingService;
    sp<IVSIMService> proxy = IVSIMService::asInterface(host::remoteBinderFor(service));
    fixture();  // the grant for this process's uid
    std::thread holder([&proxy] { proxy->get_value(); });
    service->waitUntilHeld();
    refusedLoop(state, proxy);
    service->release();
    holder.join();
}
BENCHMARK(BM_Refused_LockHeld);

// ---------------------------------------------------------------------------
// Throughput of concurrent clients, each with its own proxy on the same service.

void BM_Throughput_GetValue_inproc(benchmark::State& state) {
    sp<IVSIMService> proxy = IVSIMService::asInterface(host::remoteBinderFor(fixture().service));
    for (auto _ : state) benchmark::DoNotOptimize(proxy->get_value());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Throughput_GetValue_inproc)->ThreadRange(1, 16)->UseRealTime();

}  // namespace

IVSIMService& inProcessProxy() {
    return *fixture().proxy;
}

void floorGetValue() {
    const String16& descriptor = IVSIMService::descriptor;
    Parcel data;
    data.writeInterfaceToken(descriptor);
    Parcel request;
    request.setData(data.data(), data.dataSize());
    benchmark::DoNotOptimize(request.enforceInterface(descriptor));
    Parcel answer;
    answer.writeInt32(42);
    Parcel reply;
    reply.setData(answer.data(), answer.dataSize());
    benchmark::DoNotOptimize(reply.readInt32());
}

void floorAuth(const std::vector<unsigned char>& bytes) {
    const String16& descriptor = IVSIMService::descriptor;
    const size_t len = bytes.size();
    Parcel data;
    data.writeInterfaceToken(descriptor);
    data.writeInt32(static_cast<int32_t>(strlen(kImsi)));
    data.writeCString(kImsi);
    data.writeInt32(static_cast<int32_t>(strlen(kApdu)));
    data.writeCString(kApdu);
    data.writeInt32(static_cast<int32_t>(len));
    data.write(bytes.data(), len);

    Parcel request;
    request.setData(data.data(), data.dataSize());
    benchmark::DoNotOptimize(request.enforceInterface(descriptor));
    benchmark::DoNotOptimize(request.readInplace(static_cast<size_t>(request.readInt32()) + 1));
    benchmark::DoNotOptimize(request.readInplace(static_cast<size_t>(request.readInt32()) + 1));
    benchmark::DoNotOptimize(request.readInplace(static_cast<size_t>(request.readInt32())));

    Parcel answer;
    answer.writeInt32(static_cast<int32_t>(strlen(kAuthResult)));
    answer.writeCString(kAuthResult);
    Parcel reply;
    reply.setData(answer.data(), answer.dataSize());
    reply.readInt32();
    benchmark::DoNotOptimize(reply.readCString());
}

AllocScope::~AllocScope() {
    const double iterations = static_cast<double>(mState.iterations());
    if (iterations == 0) return;
    const double perIteration = static_cast<double>(threadAllocations() - mStart) / iterations;
    mState.counters["allocs"] = perIteration;
    if (mLibraryAllocs >= 0) {
        mState.counters["extra/parcel"] = (perIteration - mLibraryAllocs) / kParcelsPerRoundTrip;
    }
}

}  // namespace bench
}  // namespace android
