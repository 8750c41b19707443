#pragma once
#include <chrono>

namespace marovale::platform {

// Time on a clock that never jumps (not wall time); only differences mean anything.
std::chrono::nanoseconds monotonic_now();

}  // namespace marovale::platform
