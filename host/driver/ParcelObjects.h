/*
 * Private to the stand-in: a parcel's binder objects as the kernel's binder driver carries them.
 * Going out, the offsets of the flat objects the parcel recorded; coming in, the bytes the driver
 * delivered with their objects recorded again: a handle becomes this process's reference to it,
 * an object of this process the object itself.
 */
#ifndef ANDROID_HOST_PARCEL_OBJECTS_H
#define ANDROID_HOST_PARCEL_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <linux/android/binder.h>

namespace android {
namespace host {

class ParcelObjects {
public:
    // What a handle found in a received parcel stands for in this process.
    typedef std::function<sp<IBinder>(uint32_t handle)> HandleResolver;

    // The offsets of the objects |parcel| holds whose bytes are still as written, sorted.
    // INVALID_OPERATION when one of them cannot cross processes (a binder that is neither an
    // object of this process nor a driver handle).
    static status_t offsets(const Parcel& parcel, std::vector<binder_size_t>* out);

    // Makes |parcel| a copy of the |size| bytes at |data| with the objects at |offsets| (|count|
    // of them) recorded. Offsets that do not hold a whole flat object inside the data, and types
    // the stand-in never sends, are left as plain bytes.
    static status_t fromDriver(Parcel* parcel, const uint8_t* data, size_t size,
                               const binder_size_t* offsets, size_t count,
                               const HandleResolver& resolve);

    // Makes |parcel| read the |size| bytes at |data|, which hold no object, in place: |release|
    // gives them back (with |cookie|) once the parcel is done with them, or has taken a copy of
    // its own because something wrote to it.
    typedef void (*Release)(const uint8_t* data, void* cookie);
    static void readInPlace(Parcel* parcel, const uint8_t* data, size_t size, Release release,
                            void* cookie);

    // The flat object that stands for |binder| in a parcel: a local object by its weak
    // references and itself, a remote one by its handle (0 without one).
    static void flatten(IBinder* binder, flat_binder_object* obj);
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_PARCEL_OBJECTS_H
