#pragma once

namespace marovale::platform {

// A peer that closes while its answer is written must never end the process.
void ignore_broken_pipes();

// Thousands of browsers mean thousands of sockets: lift the soft open-file limit to the hard one.
void raise_open_file_limit();

}  // namespace marovale::platform
