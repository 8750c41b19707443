#pragma once
// Start-up configuration: two environment variables and one command-line option.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace marovale {

// The kinds a port text can fail with; rendered by name in the "Error: " line.
enum class PortError { empty, invalid_digit, too_large };
std::string_view port_error_kind(PortError error);

// An optional single "+", then ASCII digits, at most 65535. Nothing else.
std::variant<std::uint16_t, PortError> parse_port(std::string_view text);

// MAROVALE_PORT as the environment holds it: unset or not valid UTF-8 reads "7447".
std::string port_text_from_env(const char* value);

// MAROVALE_DATA_DIR: unset reads "data"; an empty value is the working directory.
std::string data_dir_from_env(const char* value);

bool has_managed_flag(int argc, char** argv);

bool is_valid_utf8(std::string_view text);

}  // namespace marovale
