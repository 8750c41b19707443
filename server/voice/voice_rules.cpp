/*
 * Applies the voice rules to plain values: channel id and name checks, staleness, removals from
 * the seat map, and the two halves of a move. check_move asks the database through MoveLookups and
 * leaves the seats alone; apply_move changes the pruned map, so it runs only after check_move
 * succeeds.
 */
#include "server/voice/voice_rules.hpp"

#include <cstddef>

#include "server/account/text_rules.hpp"

namespace marovale::voice {
namespace {

bool id_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool valid_channel_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!id_byte(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<std::string> channel_name(std::string_view raw) {
    std::string_view trimmed = trim_white_space(raw);
    std::size_t chars = code_point_count(trimmed);
    // Counted in code points after trimming, so a name of only spaces is refused, while a
    // 100-letter Cyrillic name of 200 bytes passes.
    if (chars == 0 || chars > 100) return std::nullopt;
    return std::string(trimmed);
}

bool is_stale(std::chrono::steady_clock::time_point last_seen, std::chrono::steady_clock::time_point now) {
    if (now <= last_seen) return false;
    // duration_cast truncates: 44.9 s since last_seen gives 44 and is not stale, while 45.0 s
    // gives 45 and is.
    return std::chrono::duration_cast<std::chrono::seconds>(now - last_seen).count() > 44;
}

void prune_stale_participants(VoiceMap& entries, std::chrono::steady_clock::time_point now) {
    std::erase_if(entries, [now](const auto& item) { return is_stale(item.second.last_seen, now); });
}

void remove_voice_participant(VoiceMap& entries, std::int64_t account_id) { entries.erase(account_id); }

void remove_channel_participants(VoiceMap& entries, std::string_view channel) {
    std::erase_if(entries, [channel](const auto& item) { return item.second.channel == channel; });
}

Result<members::MemberRights> check_move(const MoveCommand& move, const MoveLookups& lookups) {
    auto caller = lookups.rights(move.caller);
    if (!caller) return caller.error();
    // Moving someone else needs both rights; moving oneself needs neither here, only connect_voice
    // when a channel is given.
    if (move.moves_other() && !can_move(*caller)) return kNoMoveRight;
    // Leaving or disconnecting needs neither the target's right nor a channel.
    if (move.channel) {
        members::MemberRights target = *caller;
        if (move.moves_other()) {
            auto read = lookups.rights(move.target());
            if (!read) return read.error();
            target = *read;
        }
        if (!target.connect_voice) return kTargetCannotConnect;
        auto exists = lookups.channel_exists(*move.channel);
        if (!exists) return exists.error();
        if (!*exists) return kChannelNotFound;
    }
    // Answers the caller's rights rather than the target's, because the snapshot's can_move
    // belongs to the caller.
    return caller;
}

Status apply_move(VoiceMap& entries, const MoveCommand& move, const VoiceStamp& now) {
    const std::int64_t target = move.target();
    auto found = entries.find(target);
    if (found == entries.end()) {
        // Nobody is pulled into voice; only the caller joins.
        if (move.moves_other()) return kMemberLeft;
        // Leaving voice while not in it changes nothing and still succeeds.
        if (move.channel)
            entries.emplace(target, VoiceEntry{move.caller_name, *move.channel, target, now.unix_ms, now.mono});
        return ok_status();
    }
    VoiceEntry& entry = found->second;
    // The mover saw the member in `from`; if that is no longer so, the move is stale.
    if (move.moves_other() && (!move.from || *move.from != entry.channel)) return kMemberLeft;
    if (!move.channel) {
        entries.erase(found);
    } else if (*move.channel != entry.channel) {
        // A move to another channel is a rejoin: joined_at and last_seen restart, and the name
        // from entering voice is kept. A move to the same channel changes nothing, not even
        // last_seen.
        entry = VoiceEntry{entry.name, *move.channel, target, now.unix_ms, now.mono};
    }
    return ok_status();
}

}  // namespace marovale::voice
