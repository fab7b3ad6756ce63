#include "agent/globals.h"

// The build decides the value (60 for every build users get).
extern const int32_t poll_interval = QUORVANE_POLL_INTERVAL;
