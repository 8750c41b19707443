#pragma once
// Role settings, in one definition for request bodies, the stored settings text and
// answers, and the two small bodies of the role routes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/records/field_table.hpp"

namespace marovale::records {

enum class RoleStyle : std::uint8_t { solid, gradient, holographic };
inline constexpr std::string_view role_style_names[] = {"solid", "gradient", "holographic"};
template <>
inline constexpr EnumTable enum_table<RoleStyle>{"RoleStyle", role_style_names};

struct Rights {
    bool view_channels = false;
    bool send_messages = false;
    bool mention_everyone = false;
    bool connect_voice = false;
    bool stream = false;
    bool move_members = false;
    friend bool operator==(const Rights&, const Rights&) = default;
};
inline constexpr FieldEntry rights_fields[] = {
    field<&Rights::view_channels>("view_channels", Presence::defaulted),
    field<&Rights::send_messages>("send_messages", Presence::defaulted),
    field<&Rights::mention_everyone>("mention_everyone", Presence::defaulted),
    field<&Rights::connect_voice>("connect_voice", Presence::defaulted),
    field<&Rights::stream>("stream", Presence::defaulted),
    field<&Rights::move_members>("move_members", Presence::defaulted),
};
template <>
inline constexpr RecordTable record_table<Rights>{"Rights", rights_fields, ArrayForm::trailing_defaults};

// The member initialisers are the defaults a reader keeps for missing keys, and together
// they are the default settings.
struct RoleConfig {
    RoleStyle style = RoleStyle::solid;
    std::string secondary = "#8ab7ff";
    std::optional<std::string> icon;  // a PNG data URL
    bool hoist = true;
    Rights rights;
    friend bool operator==(const RoleConfig&, const RoleConfig&) = default;
};
inline constexpr FieldEntry role_config_fields[] = {
    field<&RoleConfig::style>("style", Presence::defaulted),
    field<&RoleConfig::secondary>("secondary", Presence::defaulted),
    field<&RoleConfig::icon>("icon", Presence::defaulted),
    field<&RoleConfig::hoist>("hoist", Presence::defaulted),
    field<&RoleConfig::rights>("rights", Presence::defaulted),
};
template <>
inline constexpr RecordTable record_table<RoleConfig>{"RoleConfig", role_config_fields,
                                                      ArrayForm::trailing_defaults};

// POST /api/roles
struct RoleDraft {
    std::optional<std::int64_t> id;       // none: create a new role
    std::string name;
    std::string color;
    std::optional<RoleConfig> config;     // none: no settings given
};
inline constexpr FieldEntry role_draft_fields[] = {
    field<&RoleDraft::id>("id"),
    field<&RoleDraft::name>("name"),
    field<&RoleDraft::color>("color"),
    field<&RoleDraft::config>("config"),
};
template <>
inline constexpr RecordTable record_table<RoleDraft>{"RoleDraft", role_draft_fields};

// POST /api/roles/{id}/copy
struct RoleCopy {
    std::int64_t target = 0;
};
inline constexpr FieldEntry role_copy_fields[] = {
    field<&RoleCopy::target>("target"),
};
template <>
inline constexpr RecordTable record_table<RoleCopy>{"RoleCopy", role_copy_fields};

// PUT /api/members/{id}/roles: the member's complete new set, duplicates kept.
struct Assignments {
    std::vector<std::int64_t> roles;
};
inline constexpr FieldEntry assignments_fields[] = {
    field<&Assignments::roles>("roles"),
};
template <>
inline constexpr RecordTable record_table<Assignments>{"Assignments", assignments_fields};

// style solid, secondary "#8ab7ff", no icon, hoist true, no rights.
inline RoleConfig default_role_config() { return RoleConfig{}; }

// Reads a stored settings text (whitespace around the value allowed). On refusal returns
// none and, when error is given, the reader's fault text without a field path.
std::optional<RoleConfig> parse_role_config(std::string_view text, std::string* error = nullptr);

// The one canonical settings text: every key, in declared order, no whitespace.
std::string role_config_json(const RoleConfig& config);

}  // namespace marovale::records
