// C++ name of the Geo header: the older geodesy library (see geo.h).
#pragma once

#include "geo/geo.h"
