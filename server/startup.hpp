#pragma once
// The life of the process: start-up in its fixed order, serving, graceful shutdown.

#include <optional>
#include <string>

namespace marovale {

// A failed start: its kind by name and, for most kinds, a message. Rendered after "Error: ".
struct StartError {
    std::string kind;
    std::optional<std::string> message;
    std::string render() const;
};

// Kind names for system errors, by errno.
std::string system_error_kind(int errno_value);

// Runs start-up and serves until shutdown. Answers the exit code.
int run_server(int argc, char** argv);

}  // namespace marovale
