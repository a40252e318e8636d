// Network link of the sonar: sonar data and commands shared with other sonar programs
// through the message broker, and the navigation inputs received from it.
#include "pxdll/PXdll.h"
#include "sonar/sonar.hpp"
