#pragma once
// The voice rules as plain functions: channel id and name rules, the prune, and the move
// rules. The database steps feed them; the unit tests drive them with tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/errors.hpp"
#include "server/members/rights.hpp"
#include "server/voice/voice_state.hpp"

namespace marovale::voice {

inline constexpr ApiError kBadChannelName{400, "Некорректное название голосового канала."};
inline constexpr ApiError kNotChannelOwner{403, "Настраивать голосовые каналы может владелец сервера."};
inline constexpr ApiError kNoMoveRight{403, "Нет права перемещать участников."};
inline constexpr ApiError kTargetCannotConnect{403, "У участника нет права подключаться к голосовым каналам."};
inline constexpr ApiError kChannelNotFound{404, "Голосовой канал не найден."};
inline constexpr ApiError kMemberLeft{409, "Участник уже покинул этот канал."};

// 1 to 64 bytes, each an ASCII letter, digit or hyphen.
bool valid_channel_id(std::string_view id);

// The name trimmed of Unicode White_Space, when it then holds 1 to 100 code points.
std::optional<std::string> channel_name(std::string_view raw);

// More than 44 whole seconds since last_seen; a last_seen in the future counts as just now.
bool is_stale(std::chrono::steady_clock::time_point last_seen, std::chrono::steady_clock::time_point now);

void prune_stale_participants(VoiceMap& entries, std::chrono::steady_clock::time_point now);
void remove_voice_participant(VoiceMap& entries, std::int64_t account_id);
void remove_channel_participants(VoiceMap& entries, std::string_view channel);

// Both rights are needed to move others, and so to see the move controls.
inline bool can_move(const members::MemberRights& r) { return r.connect_voice && r.move_members; }

// One POST to /api/voice: who asks, whom it is about, where from and where to.
struct MoveCommand {
    std::int64_t caller = 0;
    std::string caller_name;
    std::optional<std::int64_t> member_id;  // none: the caller
    std::optional<std::string> from;        // where the mover believes the member sits
    std::optional<std::string> channel;     // none: leave voice

    std::int64_t target() const { return member_id.value_or(caller); }
    bool moves_other() const { return target() != caller; }
};

// What the move rules ask the database, in the order they ask it.
struct MoveLookups {
    std::function<Result<members::MemberRights>(std::int64_t account_id)> rights;
    std::function<Result<bool>(std::string_view channel)> channel_exists;
};

// The checks that need the database: the mover's right, the target's right, the channel.
// Answers the caller's rights (for can_move) or the refusal; touches no voice state.
Result<members::MemberRights> check_move(const MoveCommand& move, const MoveLookups& lookups);

// The rest, on the pruned map under the VoiceState lock: the target's whereabouts, then the
// change. A refusal leaves the map as it was.
Status apply_move(VoiceMap& entries, const MoveCommand& move, const VoiceStamp& now);

}  // namespace marovale::voice
