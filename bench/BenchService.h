// The services the benchmarks talk to: every operation answers at once with a fixed result, so
// that what is measured is the call, not the work behind it.
#ifndef VSIM_BENCH_SERVICE_H
#define VSIM_BENCH_SERVICE_H

#include <condition_variable>
#include <mutex>

#include <vsim/IVSIMService.h>

namespace android {
namespace bench {

// The IMSI, APDU and results the benchmarks send and receive.
extern const char kImsi[];
extern const char kApdu[];
extern const char kAuthResult[];

class BenchService : public BnVSIMService {
public:
    virtual char* auth(const char* imsi, const char* apdu);
    virtual char* auth(const char* imsi, const char* apdu, unsigned int len, unsigned char* data);
    virtual char* enroll();
    virtual char* enroll(int arg);
    virtual int get_value();
    virtual int sim_add_v1(const unsigned char* info);
    virtual int sim_add_v2(const unsigned char* info);
    virtual int sim_add_v3(const unsigned char* info);
    virtual int sim_op(const char* imsi);
    virtual unsigned char* sim_get(const char* imsi);
    virtual char* get_text();
};

// A service whose get_value() waits, once entered, until release(): a transaction that holds the
// process-wide transaction lock for as long as a benchmark needs.
class BlockingService : public BenchService {
public:
    BlockingService();

    virtual int get_value();

    // Waits until a get_value() has entered and blocks.
    void waitUntilHeld();
    void release();

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeld;
    bool mReleased;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_SERVICE_H
