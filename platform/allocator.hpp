#pragma once

namespace marovale::platform {

// Keeps freed memory for reuse instead of handing it back to the system at once: answers of
// tens of kilobytes are built on every poll, and mapping fresh pages for each costs more than
// building them.
void tune_allocator();

}  // namespace marovale::platform
