// Whether a process's registrations start the broker when none runs.
#pragma once

#include "pxdll/PXdll.h"

namespace pxdll {

/// Whether the registrations of this process start the broker program when none runs or starts
/// (true, as for every client, unless told otherwise). Told false (the time service, which a
/// broker starts), a registration joins the broker that runs, one that is on its way up or the one
/// that other clients are starting, and fails with ERROR_FILE_NOT_FOUND (2) when there is none: a
/// broker that is closing is waited for to be gone, and no other is started in its place.
PXDLL_API void StartBrokerWhenAbsent(bool start) noexcept;

}  // namespace pxdll
