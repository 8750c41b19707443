#include "server/voice/voice_steps.hpp"

#include <mutex>
#include <utility>

#include "server/members/rights.hpp"

namespace marovale::voice {
namespace {

Status require_channel_owner(db::Connection& conn, std::int64_t caller) {
    auto owner = members::server_owner_id(conn);
    if (!owner) return owner.error();
    if (!*owner || **owner != caller) return kNotChannelOwner;
    return ok_status();
}

}  // namespace

Result<std::vector<records::VoiceChannel>> collect_voice_channels(db::Connection& conn) {
    // The type test rides along so a row that is not text fails the read instead of being
    // turned into text.
    auto stmt = conn.cached(
        "SELECT id,name,typeof(id)='text' AND typeof(name)='text' FROM voice_channels ORDER BY id");
    if (!stmt) return stmt.error();
    std::vector<records::VoiceChannel> channels;
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) break;
        if (stmt->column_int64(2) != 1) return storage_error("voice_channels holds a value that is not text");
        channels.push_back({std::string(stmt->column_text(0)), std::string(stmt->column_text(1))});
    }
    return channels;
}

Result<bool> voice_channel_exists(db::Connection& conn, std::string_view id) {
    auto stmt = conn.cached("SELECT 1 FROM voice_channels WHERE id=?1");
    if (!stmt) return stmt.error();
    stmt->bind(1, id);
    return stmt->step();
}

records::VoiceSnapshot voice_snapshot(std::vector<records::VoiceChannel> channels, const VoiceMap& entries,
                                      bool can_move) {
    records::VoiceSnapshot snapshot;
    snapshot.channels = std::move(channels);
    snapshot.participants.reserve(entries.size());
    for (const auto& [id, e] : entries) snapshot.participants.push_back({id, e.name, e.channel, e.joined_at});
    snapshot.can_move = can_move;
    return snapshot;
}

Result<records::VoiceSnapshot> voice_overview_step(db::Connection& conn, VoiceState& voice, std::int64_t caller) {
    // Read under the seats' lock: on a reader the snapshot begins with these reads, so the
    // channel list is never older than the seats shown with it.
    std::lock_guard lock(voice.mutex);
    auto rights = members::effective_rights(conn, caller);
    if (!rights) return rights.error();
    // Read before the voice state changes, so a failed read leaves it as it was.
    auto channels = collect_voice_channels(conn);
    if (!channels) return channels.error();

    const VoiceStamp now = voice.clock->now();
    prune_stale_participants(voice.entries, now.mono);
    if (rights->connect_voice) {
        // The poll keeps a member alive; it never joins anybody.
        if (auto it = voice.entries.find(caller); it != voice.entries.end()) it->second.last_seen = now.mono;
    } else {
        remove_voice_participant(voice.entries, caller);
    }
    return voice_snapshot(std::move(*channels), voice.entries, can_move(*rights));
}

Result<records::VoiceSnapshot> move_voice_member_step(db::Connection& conn, VoiceState& voice,
                                                      const MoveCommand& move) {
    MoveLookups lookups{[&conn](std::int64_t id) { return members::effective_rights(conn, id); },
                        [&conn](std::string_view channel) { return voice_channel_exists(conn, channel); }};
    auto caller = check_move(move, lookups);
    if (!caller) return caller.error();
    // The channel list is read before anything changes: a storage failure then refuses the
    // whole move instead of answering 500 for a move that happened.
    auto channels = collect_voice_channels(conn);
    if (!channels) return channels.error();

    std::lock_guard lock(voice.mutex);
    const VoiceStamp now = voice.clock->now();
    prune_stale_participants(voice.entries, now.mono);
    if (auto applied = apply_move(voice.entries, move, now); !applied) return applied.error();
    return voice_snapshot(std::move(*channels), voice.entries, can_move(*caller));
}

Status upsert_voice_channel(db::Connection& conn, std::string_view id, std::string_view name, std::int64_t caller) {
    if (auto owner = require_channel_owner(conn, caller); !owner) return owner;
    auto stmt = conn.cached("INSERT INTO voice_channels(id,name) VALUES (?1,?2) ON CONFLICT(id) DO UPDATE SET name=excluded.name");
    if (!stmt) return stmt.error();
    stmt->bind(1, id).bind(2, name);
    return stmt->run();
}

Status delete_voice_channel_step(db::Connection& conn, VoiceState& voice, std::string_view id, std::int64_t caller) {
    if (auto owner = require_channel_owner(conn, caller); !owner) return owner;
    auto stmt = conn.cached("DELETE FROM voice_channels WHERE id=?1");
    if (!stmt) return stmt.error();
    stmt->bind(1, id);
    // Held across the commit: a poll on a reader that already sees the channel gone then
    // cannot list its seats.
    std::lock_guard lock(voice.mutex);
    // Only a delete that happened empties the channel.
    if (auto deleted = stmt->run(); !deleted) return deleted;
    remove_channel_participants(voice.entries, id);
    return ok_status();
}

}  // namespace marovale::voice
