// Symbol visibility of Basekit: the library builds with hidden visibility and exports only what is marked.
#pragma once

#define BASEKIT_API __attribute__((visibility("default")))
