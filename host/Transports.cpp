// Which transport a process uses, decided at its first binder call for its life: the kernel's
// binder driver when a device is named (VSIM_BINDER_DEVICE, or host::setBinderDevice() before
// that call), else the sockets. The one file that knows both; the device API sees only the
// seam (base/Transport.h), and neither transport knows the other.
#include "base/Settings.h"
#include "base/Transport.h"
#include "driver/DriverTransport.h"
#include "sockets/SocketTransport.h"

namespace android {
namespace host {

Transport& Transport::self() {
    // Never destroyed: Binder threads outlive main().
    static Transport* sTransport = binderDevicePath().empty()
                                           ? static_cast<Transport*>(new SocketTransport)
                                           : static_cast<Transport*>(new DriverTransport);
    return *sTransport;
}

}  // namespace host
}  // namespace android
