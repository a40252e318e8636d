// Which registration a thread's requests go to, for libraries that keep state per registration.
#pragma once

#include <cstdint>

#include "pxdll/PXdll.h"

namespace pxdll {

/// The number of the registration the calling thread's requests go to (its own, else the
/// loading thread's): new at every successful registration in the process and never reused, so
/// a registration made again (after PX_UnregisterClient or a broker that ended) has another
/// number. 0 when there is none. The thread's last error is left as it was.
PXDLL_API uint64_t CurrentRegistrationNumber() noexcept;

}  // namespace pxdll
