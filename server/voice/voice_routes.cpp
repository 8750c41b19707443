#include "server/voice/voice_routes.hpp"

#include <string>
#include <utility>

#include "server/account/session.hpp"
#include "server/account/session_read.hpp"
#include "server/app_state.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/records/request_records.hpp"
#include "server/records/response_records.hpp"
#include "server/voice/voice_steps.hpp"

namespace marovale::voice {
namespace {

// Every step is a named local before its co_await: g++ 12 copies a lambda temporary of a
// co_await expression bit for bit, so its captured strings and handles would be freed twice.

Response snapshot_response(const Result<records::VoiceSnapshot>& snapshot) {
    if (!snapshot) return json_error_response(snapshot.error());
    return http::json_response(200, records::to_json(*snapshot));
}

Response status_response(const Status& status) {
    if (!status) return json_error_response(status.error());
    return http::empty_response(204);
}

}  // namespace

// The poll only reads the file, so it runs on a reader and never waits behind commits; the
// seats it prunes and keeps alive live under their own lock. Checked and read in one trip,
// but not on the session check's snapshot: its own must begin under that lock.
boost::asio::awaitable<Response> voice_state(const AppState& state, http::Request& request) {
    auto overview = [voice = state.voice](db::Connection& conn, const CurrentAccount& caller) {
        return voice_overview_step(conn, *voice, caller.id);
    };
    std::optional<decltype(overview)> step(std::move(overview));
    auto checked = co_await require_account_and_step(state, request, std::move(step), StepPlace::fresh_snapshot);
    if (!checked) co_return json_error_response(checked.error());
    co_return snapshot_response(*checked->second);
}

boost::asio::awaitable<Response> move_voice_member(const AppState& state, http::Request& request) {
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());
    records::Move body;
    if (auto refused = http::read_json(request, body)) co_return std::move(*refused);
    MoveCommand move{account->id, std::move(account->name), body.member_id, std::move(body.from),
                     std::move(body.channel)};
    auto step = [voice = state.voice, move = std::move(move)](db::Connection& conn) {
        return move_voice_member_step(conn, *voice, move);
    };
    auto snapshot = co_await run_db_task(state.db, std::move(step));
    co_return snapshot_response(snapshot);
}

boost::asio::awaitable<Response> put_voice_channel(const AppState& state, http::Request& request) {
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());
    std::string id;
    if (auto refused = http::read_param(request, id)) co_return std::move(*refused);
    records::ChannelName body;
    if (auto refused = http::read_json(request, body)) co_return std::move(*refused);
    // Content is checked before the owner, so a non-owner with a bad name gets the 400 too.
    auto name = channel_name(body.name);
    if (!valid_channel_id(id) || !name) co_return json_error_response(kBadChannelName);
    auto step = [id = std::move(id), name = std::move(*name), caller = account->id](db::Connection& conn) {
        return upsert_voice_channel(conn, id, name, caller);
    };
    auto saved = co_await run_db_task(state.db, std::move(step));
    co_return status_response(saved);
}

boost::asio::awaitable<Response> delete_voice_channel(const AppState& state, http::Request& request) {
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());
    // No id rule here: removing a channel the rule would refuse is harmless.
    std::string id;
    if (auto refused = http::read_param(request, id)) co_return std::move(*refused);
    auto step = [voice = state.voice, id = std::move(id), caller = account->id](db::Connection& conn) {
        return delete_voice_channel_step(conn, *voice, id, caller);
    };
    auto deleted = co_await run_db_task(state.db, std::move(step));
    co_return status_response(deleted);
}

}  // namespace marovale::voice
