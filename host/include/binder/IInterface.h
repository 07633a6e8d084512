/*
 * Host stand-in for libbinder's IInterface, BnInterface and BpInterface (Android 6.0 API).
 */
#ifndef ANDROID_IINTERFACE_H
#define ANDROID_IINTERFACE_H

#include <binder/Binder.h>

namespace android {

// Ties an interface class to the binder that carries it, on both sides of a call. interface_cast()
// leads to the asInterface() that IMPLEMENT_META_INTERFACE defines, which asks the binder for a
// local implementation by descriptor and wraps the binder in a proxy when there is none.
// BnInterface is the service's side, interface and binder in one object; BpInterface is the
// proxy's, an interface holding a reference to its binder. onAsBinder() leads back from either one
// to the binder.
class IInterface : public virtual RefBase {
public:
    IInterface();
    static sp<IBinder> asBinder(const IInterface*);
    static sp<IBinder> asBinder(const sp<IInterface>&);

protected:
    virtual ~IInterface();
    virtual IBinder* onAsBinder() = 0;
};

template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    return INTERFACE::asInterface(obj);
}

template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    virtual sp<IInterface> queryLocalInterface(const String16& _descriptor);
    virtual const String16& getInterfaceDescriptor() const;

protected:
    virtual IBinder* onAsBinder();
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    BpInterface(const sp<IBinder>& remote);

protected:
    virtual IBinder* onAsBinder();
};

// Goes inside the class body of I##INTERFACE and needs IMPLEMENT_META_INTERFACE with the same name
// in one source file, which defines what is declared here.
#define DECLARE_META_INTERFACE(INTERFACE)                                                         \
    static const ::android::String16 descriptor;                                                  \
    static ::android::sp<I##INTERFACE> asInterface(const ::android::sp<::android::IBinder>& obj); \
    virtual const ::android::String16& getInterfaceDescriptor() const;                            \
    I##INTERFACE();                                                                               \
    virtual ~I##INTERFACE();

// With Foo as INTERFACE, this defines the members of IFoo and makes a BpFoo for a binder without a
// local implementation, so BpFoo must be defined before the macro is used, with a constructor
// taking the binder. A NULL binder gives a NULL interface. The static_cast has no runtime check:
// it relies on queryLocalInterface() returning an object only when the descriptor matches, so two
// interfaces must not share a NAME.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                              \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                  \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const {  \
        return I##INTERFACE::descriptor;                                       \
    }                                                                          \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(                     \
            const ::android::sp<::android::IBinder>& obj) {                    \
        ::android::sp<I##INTERFACE> intr;                                      \
        if (obj != NULL) {                                                     \
            intr = static_cast<I##INTERFACE*>(                                 \
                    obj->queryLocalInterface(I##INTERFACE::descriptor).get()); \
            if (intr == NULL) {                                                \
                intr = new Bp##INTERFACE(obj);                                 \
            }                                                                  \
        }                                                                      \
        return intr;                                                           \
    }                                                                          \
    I##INTERFACE::I##INTERFACE() {}                                            \
    I##INTERFACE::~I##INTERFACE() {}

// ----------------------------------------------------------------------------

template <typename INTERFACE>
inline sp<IInterface> BnInterface<INTERFACE>::queryLocalInterface(const String16& _descriptor) {
    const String16& own = INTERFACE::descriptor;
    // Compares with explicit lengths, so a descriptor that is only a prefix of the other does not
    // match. On a mismatch the NULL makes asInterface() build a proxy, even though the object is
    // in this process.
    if (strzcmp16(_descriptor.string(), _descriptor.size(), own.string(), own.size()) == 0) {
        return this;
    }
    return NULL;
}

template <typename INTERFACE>
inline const String16& BnInterface<INTERFACE>::getInterfaceDescriptor() const {
    // One override serves both bases: BBinder's answer to INTERFACE_TRANSACTION then carries the
    // interface's descriptor, not BBinder's empty one.
    return INTERFACE::getInterfaceDescriptor();
}

// Not inline, as on the device: a library that instantiates it exports it.
template <typename INTERFACE>
IBinder* BnInterface<INTERFACE>::onAsBinder() {
    return this;
}

template <typename INTERFACE>
inline BpInterface<INTERFACE>::BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

template <typename INTERFACE>
inline IBinder* BpInterface<INTERFACE>::onAsBinder() {
    // The pointer carries no reference of its own; BpRefBase's strong reference keeps the binder
    // alive only as long as the proxy lives.
    return remote();
}

}  // namespace android

#endif  // ANDROID_IINTERFACE_H
