// C++ name of the Terrakit header: the current geodesy library (see terrakit.h).
#pragma once

#include "terrakit/terrakit.h"
