#pragma once
// Records of the JSON answers. Each is written as one compact object whose keys are the
// table's, in its order; every key is written, an absent optional as null. write_json
// appends a record (or a list of them, as a bare array) to a JsonWriter; to_json gives the
// whole text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/records/field_table.hpp"
#include "server/records/role_records.hpp"

namespace marovale::records {

// The error answer of every refusal made by a handler, a step or the guard. Borrows the
// constant message.
struct ErrorBody {
    std::string_view error;
};
inline constexpr FieldEntry error_body_fields[] = {
    field<&ErrorBody::error>("error"),
};
template <>
inline constexpr RecordTable record_table<ErrorBody>{"ErrorBody", error_body_fields};

struct HealthBody {
    std::string_view app = "marovale";
    std::string_view status = "ok";
};
inline constexpr FieldEntry health_body_fields[] = {
    field<&HealthBody::app>("app"),
    field<&HealthBody::status>("status"),
};
template <>
inline constexpr RecordTable record_table<HealthBody>{"HealthBody", health_body_fields};

struct CurrentAccount {
    std::int64_t id = 0;
    std::string name;
};
inline constexpr FieldEntry current_account_fields[] = {
    field<&CurrentAccount::id>("id"),
    field<&CurrentAccount::name>("name"),
};
template <>
inline constexpr RecordTable record_table<CurrentAccount>{"CurrentAccount", current_account_fields};

struct MessageRecord {
    std::int64_t id = 0;
    std::string name;  // the author's nickname at sending time
    std::string text;
    std::int64_t sent_at = 0;  // Unix seconds
    std::optional<std::int64_t> reply_to;
    bool mention_everyone = false;
};
inline constexpr FieldEntry message_record_fields[] = {
    field<&MessageRecord::id>("id"),
    field<&MessageRecord::name>("name"),
    field<&MessageRecord::text>("text"),
    field<&MessageRecord::sent_at>("sent_at"),
    field<&MessageRecord::reply_to>("reply_to"),
    field<&MessageRecord::mention_everyone>("mention_everyone"),
};
template <>
inline constexpr RecordTable record_table<MessageRecord>{"MessageRecord", message_record_fields};

struct MentionRecord {
    std::int64_t id = 0;
    std::string channel;
    std::string name;
};
inline constexpr FieldEntry mention_record_fields[] = {
    field<&MentionRecord::id>("id"),
    field<&MentionRecord::channel>("channel"),
    field<&MentionRecord::name>("name"),
};
template <>
inline constexpr RecordTable record_table<MentionRecord>{"MentionRecord", mention_record_fields};

struct MentionPage {
    std::int64_t cursor = 0;
    std::vector<MentionRecord> items;
};
inline constexpr FieldEntry mention_page_fields[] = {
    field<&MentionPage::cursor>("cursor"),
    field<&MentionPage::items>("items"),
};
template <>
inline constexpr RecordTable record_table<MentionPage>{"MentionPage", mention_page_fields};

struct Role {
    std::int64_t id = 0;  // 0 is @everyone
    std::string name;
    std::string color;
    RoleConfig config;  // written in the canonical settings form
};
inline constexpr FieldEntry role_fields[] = {
    field<&Role::id>("id"),
    field<&Role::name>("name"),
    field<&Role::color>("color"),
    field<&Role::config>("config"),
};
template <>
inline constexpr RecordTable record_table<Role>{"Role", role_fields};

struct DirectoryMember {
    std::int64_t id = 0;
    std::string name;
    bool online = false;
    std::vector<std::int64_t> roles;
};
inline constexpr FieldEntry directory_member_fields[] = {
    field<&DirectoryMember::id>("id"),
    field<&DirectoryMember::name>("name"),
    field<&DirectoryMember::online>("online"),
    field<&DirectoryMember::roles>("roles"),
};
template <>
inline constexpr RecordTable record_table<DirectoryMember>{"DirectoryMember", directory_member_fields};

struct MemberDirectory {
    std::optional<std::int64_t> owner_id;  // none while no server profile exists
    std::vector<DirectoryMember> members;
    std::vector<Role> roles;
    Rights rights;  // the caller's effective rights
};
inline constexpr FieldEntry member_directory_fields[] = {
    field<&MemberDirectory::owner_id>("owner_id"),
    field<&MemberDirectory::members>("members"),
    field<&MemberDirectory::roles>("roles"),
    field<&MemberDirectory::rights>("rights"),
};
template <>
inline constexpr RecordTable record_table<MemberDirectory>{"MemberDirectory", member_directory_fields};

struct VoiceChannel {
    std::string id;
    std::string name;
};
inline constexpr FieldEntry voice_channel_fields[] = {
    field<&VoiceChannel::id>("id"),
    field<&VoiceChannel::name>("name"),
};
template <>
inline constexpr RecordTable record_table<VoiceChannel>{"VoiceChannel", voice_channel_fields};

struct VoiceParticipant {
    std::int64_t id = 0;
    std::string name;  // the nickname when the member entered voice
    std::string channel;
    std::uint64_t joined_at = 0;  // Unix milliseconds
};
inline constexpr FieldEntry voice_participant_fields[] = {
    field<&VoiceParticipant::id>("id"),
    field<&VoiceParticipant::name>("name"),
    field<&VoiceParticipant::channel>("channel"),
    field<&VoiceParticipant::joined_at>("joined_at"),
};
template <>
inline constexpr RecordTable record_table<VoiceParticipant>{"VoiceParticipant", voice_participant_fields};

struct VoiceSnapshot {
    std::vector<VoiceChannel> channels;
    std::vector<VoiceParticipant> participants;
    bool can_move = false;
};
inline constexpr FieldEntry voice_snapshot_fields[] = {
    field<&VoiceSnapshot::channels>("channels"),
    field<&VoiceSnapshot::participants>("participants"),
    field<&VoiceSnapshot::can_move>("can_move"),
};
template <>
inline constexpr RecordTable record_table<VoiceSnapshot>{"VoiceSnapshot", voice_snapshot_fields};

// The JSON answers' content type (no charset parameter).
inline constexpr std::string_view json_content_type = "application/json";

}  // namespace marovale::records
