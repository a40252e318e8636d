// Symbol visibility of the sensor library (built with hidden visibility by default).
#pragma once

#define SENSOR_API __attribute__((visibility("default")))
