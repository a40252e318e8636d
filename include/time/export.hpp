// Symbol visibility of the time library: its entry points are fetched by name, so they carry C linkage.
#pragma once

#define ORVEK_TIME_API extern "C" __attribute__((visibility("default")))
