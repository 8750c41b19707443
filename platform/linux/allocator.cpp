/*
 * Tunes glibc malloc: blocks of 4 MiB or more come from mmap, and heap tops over 16 MiB are
 * trimmed.
 */
#include <malloc.h>

#include "platform/allocator.hpp"

namespace marovale::platform {

void tune_allocator() {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

}  // namespace marovale::platform
