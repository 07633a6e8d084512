/*
 * Turns a return code into its macro's name as a string literal, which callers must not free;
 * Driver::execute() logs it beside the hex code for returns it does not expect.
 */
#include "Commands.h"

namespace android {
namespace host {

const char* returnName(uint32_t cmd) {
    switch (cmd) {
        case BR_ERROR:
            return "BR_ERROR";
        case BR_OK:
            return "BR_OK";
        case BR_TRANSACTION:
            return "BR_TRANSACTION";
        case BR_REPLY:
            return "BR_REPLY";
        case BR_DEAD_REPLY:
            return "BR_DEAD_REPLY";
        case BR_TRANSACTION_COMPLETE:
            return "BR_TRANSACTION_COMPLETE";
        case BR_INCREFS:
            return "BR_INCREFS";
        case BR_ACQUIRE:
            return "BR_ACQUIRE";
        case BR_RELEASE:
            return "BR_RELEASE";
        case BR_DECREFS:
            return "BR_DECREFS";
        case BR_NOOP:
            return "BR_NOOP";
        case BR_SPAWN_LOOPER:
            return "BR_SPAWN_LOOPER";
        case BR_DEAD_BINDER:
            return "BR_DEAD_BINDER";
        case BR_CLEAR_DEATH_NOTIFICATION_DONE:
            return "BR_CLEAR_DEATH_NOTIFICATION_DONE";
        case BR_FAILED_REPLY:
            return "BR_FAILED_REPLY";
        default:
            // Never NULL, so the result can go straight to %s. Codes without a case here, such as
            // BR_FROZEN_REPLY, also end up with this text, and only the number logged with it
            // tells them apart.
            return "an unknown return";
    }
}

}  // namespace host
}  // namespace android
