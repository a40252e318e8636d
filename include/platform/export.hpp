// Symbol visibility of the platform library (built with hidden visibility by default).
#pragma once

#define ORVEK_PLATFORM_API __attribute__((visibility("default")))
