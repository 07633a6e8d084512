/*
 * Defines the interface's descriptor and asInterface(), and instantiates the stub's onAsBinder()
 * for export.
 */
#include <vsim/IVSIMService.h>

#include "BpVSIMService.h"

namespace android {

IMPLEMENT_META_INTERFACE(VSIMService, "quilvo.IVSIMService")

template VSIM_EXPORT IBinder* BnInterface<IVSIMService>::onAsBinder();

}  // namespace android
