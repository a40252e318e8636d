// Symbol visibility of the framework library (built with hidden visibility by default).
#pragma once

#define ORVEK_FRAMEWORK_API __attribute__((visibility("default")))
