// Terrakit internals: loading a whole geodesy text file into a record (used by the file exports).
#pragma once

#include <terrakit/terrakit.h>

namespace orvek::terrakit {

/// Reads and initialises a whole geodesy file; out changes only on success. Returns 1 / 0 (error set).
int load_whole_geodesy(const char* path, GeodesyRecord& out);

}  // namespace orvek::terrakit
