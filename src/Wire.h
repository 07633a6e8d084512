/*
 * The wire helpers that the proxy and the stub share. Private to the library. All are named in
 * the style of write_sized_string() and read_sized_string(), the names that the wire format
 * already gives the sized string.
 */
#ifndef VSIM_WIRE_H
#define VSIM_WIRE_H

#include <binder/Parcel.h>

namespace android {

// A sized string: its strlen() as an int32, then the string and its NUL as writeCString() puts
// them.
void write_sized_string(Parcel& parcel, const char* s);

// Reads a sized string into a zero-filled malloc()ed buffer of length + 1 bytes that the caller
// free()s. NULL when the length is negative, when the string and its terminator do not fit in what
// remains of |data| (decided before anything is allocated), or when no buffer can be had.
char* read_sized_string(const Parcel& data);

// The stub's writer of a string result: |result| as a sized string, then free()s it.
void write_string_result(Parcel& reply, char* result);

// The proxy's readers of a reply. None of them returns a pointer into the parcel.

// A sized string result as a malloc()ed copy, or NULL when the reply holds no string.
char* read_string_result(const Parcel& reply);

// A status result: |transactStatus| when the call itself failed, the read's error when the reply
// holds no status, else the status the service wrote.
int read_status_result(status_t transactStatus, const Parcel& reply);

// A SimRecord result of 390 or 415 bytes as a malloc()ed copy of SIM_RECORD_V2_SIZE bytes
// (zero-filled behind a 390-byte record), or NULL.
unsigned char* read_record_result(const Parcel& reply);

}  // namespace android

#endif  // VSIM_WIRE_H
