#pragma once
// The voice database steps. Each runs inside run_db_task, so the Database lock is held on
// entry; the steps that touch the VoiceState take its lock second and keep both until the
// snapshot is built.

#include <cstdint>
#include <string_view>
#include <vector>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/records/response_records.hpp"
#include "server/voice/voice_rules.hpp"
#include "server/voice/voice_state.hpp"

namespace marovale::voice {

// Every stored channel in byte order of its id.
Result<std::vector<records::VoiceChannel>> collect_voice_channels(db::Connection& conn);
Result<bool> voice_channel_exists(db::Connection& conn, std::string_view id);

// The answer of both voice routes; the caller holds the VoiceState lock.
records::VoiceSnapshot voice_snapshot(std::vector<records::VoiceChannel> channels, const VoiceMap& entries,
                                      bool can_move);

// GET /api/voice: prune, keep the caller alive (or drop it without connect_voice), answer.
Result<records::VoiceSnapshot> voice_overview_step(db::Connection& conn, VoiceState& voice, std::int64_t caller);

// POST /api/voice: a move either happens and is answered with its snapshot, or is refused
// and changes nothing.
Result<records::VoiceSnapshot> move_voice_member_step(db::Connection& conn, VoiceState& voice,
                                                      const MoveCommand& move);

// PUT and DELETE /api/voice/channels/{id}; the owner only.
Status upsert_voice_channel(db::Connection& conn, std::string_view id, std::string_view name, std::int64_t caller);
Status delete_voice_channel_step(db::Connection& conn, VoiceState& voice, std::string_view id, std::int64_t caller);

}  // namespace marovale::voice
