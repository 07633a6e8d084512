// A client of a few lines: reaches the service through a proxy over the stand-in's remote
// reference, the way it would over a device's Binder driver. Exits 0 when every answer is right.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <binder/HostBinder.h>

#include "service.h"

using namespace android;

int main() {
    sp<BnVSIMService> service = makeService();
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
    sp<IVSIMService> proxy = IVSIMService::asInterface(host::remoteBinderFor(service));
    if (proxy == NULL || proxy == service.get()) {
        fprintf(stderr, "no proxy\n");
        return 1;
    }

    const int value = proxy->get_value();
    char* text = proxy->get_text();
    char* auth = proxy->auth("001010123456789", "80F2");
    const bool ok = value == 42 && text != NULL && strcmp(text, "installed") == 0 && auth != NULL &&
                    strcmp(auth, "80F2") == 0;
    printf("get_value %d, get_text %s, auth %s\n", value, text != NULL ? text : "(null)",
           auth != NULL ? auth : "(null)");
    free(text);
    free(auth);
    return ok ? 0 : 1;
}
