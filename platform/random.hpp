#pragma once
#include <cstddef>

namespace marovale::platform {

// Fills out with bytes from the operating system's cryptographic random source.
// Answers false when the source fails; out is then not to be used.
bool random_bytes(void* out, std::size_t size);

}  // namespace marovale::platform
