/*
 * Keeps string properties in a map private to the process, with one mutex around each lookup and
 * each store. Values are copied out while the lock is held, so a concurrent set cannot change them
 * halfway.
 */
#include <cutils/properties.h>

#include <string.h>

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex sLock;
std::map<std::string, std::string>& store() {
    static std::map<std::string, std::string> sStore;
    return sStore;
}

// The buffer must hold PROPERTY_VALUE_MAX bytes: a longer source is cut to leave room for the
// terminator, and the length returned is the one after the cut.
int copyValue(char* value, const char* src) {
    size_t len = strlen(src);
    if (len > PROPERTY_VALUE_MAX - 1) len = PROPERTY_VALUE_MAX - 1;
    memcpy(value, src, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    {
        std::lock_guard<std::mutex> guard(sLock);
        auto it = store().find(key);
        if (it != store().end()) return copyValue(value, it->second.c_str());
    }
    if (default_value == NULL) {
        value[0] = '\0';
        return 0;
    }
    return copyValue(value, default_value);
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == NULL || strlen(key) >= PROPERTY_KEY_MAX) return -1;
    if (value == NULL) value = "";
    if (strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    std::lock_guard<std::mutex> guard(sLock);
    store()[key] = value;
    return 0;
}
