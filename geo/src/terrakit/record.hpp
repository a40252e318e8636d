// Terrakit internals: the process-wide current geodesy record and the default records.
#pragma once

#include <terrakit/terrakit.h>

namespace orvek::terrakit {

/// The current record, default record 0 until a program loads or sets another.
GeodesyRecord& current_record();
/// Default record 0 or 1 (any other index gives 0), before its spheroid set-up.
void fill_default(int index, GeodesyRecord& r);

}  // namespace orvek::terrakit
