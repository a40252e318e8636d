// The link from the geodesy object's plain core to its configuration sheet on the window layer.
#pragma once

class CCfgSheet;
class CGeodesy;

namespace orvek::ellipsa::detail {

/// Deletes a sheet (on its own thread when called from another one).
void DestroyCfgSheet(CCfgSheet* sheet);

}  // namespace orvek::ellipsa::detail
