// Symbol visibility of the layout library (built with hidden visibility by default).
#pragma once

#define SCHEMIX_API __attribute__((visibility("default")))
