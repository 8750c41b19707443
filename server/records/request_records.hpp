#pragma once
// Request bodies of the account, chat and voice routes. The records only carry what was
// sent (after JSON unescaping); every rule on their content belongs to the handlers.

#include <cstdint>
#include <optional>
#include <string>

#include "server/records/field_table.hpp"

namespace marovale::records {

// POST /api/account/register and /api/account/login
struct Credentials {
    std::string name;
    std::string password;
};
inline constexpr FieldEntry credentials_fields[] = {
    field<&Credentials::name>("name"),
    field<&Credentials::password>("password"),
};
template <>
inline constexpr RecordTable record_table<Credentials>{"Credentials", credentials_fields};

// POST /api/server/setup
struct ServerProfile {
    std::string name;
    std::optional<std::string> icon;  // a PNG data URL
};
inline constexpr FieldEntry server_profile_fields[] = {
    field<&ServerProfile::name>("name"),
    field<&ServerProfile::icon>("icon"),
};
template <>
inline constexpr RecordTable record_table<ServerProfile>{"ServerProfile", server_profile_fields};

// POST /api/messages
struct Draft {
    std::string text;
    std::optional<std::string> channel;     // none: the default channel
    std::optional<std::int64_t> reply_to;   // none: a plain message
};
inline constexpr FieldEntry draft_fields[] = {
    field<&Draft::text>("text"),
    field<&Draft::channel>("channel"),
    field<&Draft::reply_to>("reply_to"),
};
template <>
inline constexpr RecordTable record_table<Draft>{"Draft", draft_fields};

// POST /api/voice; {} is valid: the caller leaves voice.
struct Move {
    std::optional<std::int64_t> member_id;  // none: the caller
    std::optional<std::string> from;
    std::optional<std::string> channel;     // none: leave voice
};
inline constexpr FieldEntry move_fields[] = {
    field<&Move::member_id>("member_id"),
    field<&Move::from>("from"),
    field<&Move::channel>("channel"),
};
template <>
inline constexpr RecordTable record_table<Move>{"Move", move_fields};

// PUT /api/voice/channels/{id}
struct ChannelName {
    std::string name;
};
inline constexpr FieldEntry channel_name_fields[] = {
    field<&ChannelName::name>("name"),
};
template <>
inline constexpr RecordTable record_table<ChannelName>{"ChannelName", channel_name_fields};

}  // namespace marovale::records
