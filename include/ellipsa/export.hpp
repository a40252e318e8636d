// Export mark of the geodesy dialog library Ellipsa (built with hidden visibility).
#pragma once

#define ELLIPSA_API __attribute__((visibility("default")))
