// orvek-time: the time service program TIME.
#include "service.hpp"

int main(int argc, char** argv) { return orvek::timesvc::RunTimeService(argc, argv); }
