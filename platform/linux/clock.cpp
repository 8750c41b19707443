/*
 * Reads the monotonic clock, which wall-clock changes do not move, as a nanosecond duration.
 */
#include <time.h>

#include "platform/clock.hpp"

namespace marovale::platform {

std::chrono::nanoseconds monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace marovale::platform
