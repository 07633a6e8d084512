#include <binder/IInterface.h>

namespace android {

IInterface::IInterface() : RefBase() {}

IInterface::~IInterface() {}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == NULL) return NULL;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == NULL) return NULL;
    return iface->onAsBinder();
}

// IBinder's, but here, where IInterface is whole, so that Binder.cpp need not include
// IInterface.h, which includes Binder.h.
sp<IInterface> IBinder::queryLocalInterface(const String16&) {
    return NULL;
}

}  // namespace android
