#include "Granted.h"

#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

#include <vsim/IVSIMService.h>

#include "support/Clock.h"

namespace android {
namespace load {

bool becomeUid(uid_t uid) {
    const pid_t parent = getppid();
    if (setgroups(0, NULL) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        return false;
    }
    // Set after the switch, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return getppid() == parent;
}

bool awaitStep(long long startMs, long long spanMs, int step, int steps, long long lateMs) {
    const long long due = startMs + spanMs * step / steps;
    const long long now = test::monotonicMs();
    if (now - (startMs + spanMs) > lateMs) return false;  // |lateMs| may be LLONG_MAX
    if (due > now) usleep(static_cast<useconds_t>((due - now) * 1000));
    return true;
}

void medianAndWorst(std::vector<double> ms, double* median, double* worst) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    *median = ms[ms.size() / 2];
    *worst = ms.back();
}

void uploadRequest(int round, int i, Random& rnd, Parcel* data, std::string* imsi) {
    char text[32];
    snprintf(text, sizeof(text), "8%06d%08d", round, i);
    *imsi = text;
    const std::vector<unsigned char> info = makeInfo(1, *imsi, rnd);
    data->writeInterfaceToken(IVSIMService::descriptor);
    data->writeByteArray(info.size(), info.data());
}

}  // namespace load
}  // namespace android
