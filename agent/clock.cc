#include <ctime>

#include "agent/globals.h"

int32_t get_time() { return static_cast<int32_t>(std::time(nullptr)); }
