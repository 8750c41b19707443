/*
 * Converts between a RoleConfig and its stored settings text using the generic JSON reader,
 * without field paths in faults, and the writer.
 */
#include "server/records/role_records.hpp"

namespace marovale::records {

std::optional<RoleConfig> parse_role_config(std::string_view text, std::string* error) {
    RoleConfig config;
    if (auto fault = read_json(text, config, /*with_path=*/false)) {
        if (error) *error = std::move(fault->text);
        return std::nullopt;
    }
    return config;
}

std::string role_config_json(const RoleConfig& config) { return to_json(config); }

}  // namespace marovale::records
