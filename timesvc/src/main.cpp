// orvek-time: the time service program TIME.
#include "service.hpp"

int main() { return orvek::timesvc::RunTimeService(); }
