/*
 * Host stand-in for cutils' system properties: an in-process, thread-safe store.
 */
#ifndef CUTILS_PROPERTIES_H
#define CUTILS_PROPERTIES_H

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of |key|, or |default_value| when it is not set, into |value| (at least
// PROPERTY_VALUE_MAX bytes) and returns its length.
int property_get(const char* key, char* value, const char* default_value);

// Returns 0, or -1 for a key or value that is too long.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // CUTILS_PROPERTIES_H
