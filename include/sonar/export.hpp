// Symbol visibility of the sonar plug-in (built with hidden visibility by default).
#pragma once

#define SONAR_API __attribute__((visibility("default")))
