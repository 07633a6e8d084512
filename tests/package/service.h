// A service of a few lines, as a user of the package writes one.
#ifndef VSIM_CONSUMER_SERVICE_H
#define VSIM_CONSUMER_SERVICE_H

#include <vsim/IVSIMService.h>

namespace android {

sp<BnVSIMService> makeService();

}  // namespace android

#endif  // VSIM_CONSUMER_SERVICE_H
