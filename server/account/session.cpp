/*
 * Stores, looks up and deletes session rows keyed by the SHA-256 digest of the cookie token, and
 * turns a request's cookie into the signed-in account. current_account parses and hashes the
 * cookie, runs lookup_session on a reader task, and stamps presence only after that task returns.
 * require_account and refuse_without_session build on it: the first gives an error result, the
 * second a ready JSON refusal. Expiry lives in SQL through unixepoch(), so insert and lookup both
 * judge it by database time.
 */
#include "server/account/session.hpp"

#include "server/account/session_store.hpp"
#include "server/members/presence.hpp"
#include "server/voice/voice_state.hpp"
#include "server/db/db_task.hpp"

namespace marovale {

Status insert_session(db::Connection& conn, const TokenDigest& digest, std::int64_t account_id) {
    // Expired rows are purged on each sign-in. Lookup also filters on expires_at, so a row that
    // outlives its time is never accepted in the meantime.
    auto purge = conn.cached("DELETE FROM sessions WHERE expires_at<=unixepoch()");
    if (!purge) return purge.error();
    if (auto r = purge->run(); !r) return r.error();

    // Expiry is database time plus kSessionSeconds (604800 s, seven days); for example, unixepoch
    // 1000 gives expires_at 605800.
    auto insert = conn.cached("INSERT INTO sessions (token_hash,account_id,expires_at) VALUES (?1,?2,unixepoch()+?3)");
    if (!insert) return insert.error();
    insert->bind_blob(1, digest.data(), digest.size()).bind(2, account_id).bind(3, kSessionSeconds);
    return insert->run();
}

Result<std::optional<CurrentAccount>> lookup_session(db::Connection& conn, const TokenDigest& digest) {
    auto stmt = conn.cached(
        "SELECT a.id,a.nickname FROM sessions s JOIN accounts a ON a.id=s.account_id\n"
        "             WHERE s.token_hash=?1 AND s.expires_at>unixepoch()");
    if (!stmt) return stmt.error();
    stmt->bind_blob(1, digest.data(), digest.size());
    auto row = stmt->step();
    if (!row) return row.error();
    // No matching row means an unknown or expired digest, which is answered as no account rather
    // than as an error.
    if (!*row) return std::optional<CurrentAccount>();
    return std::optional<CurrentAccount>(CurrentAccount{stmt->column_int64(0), std::string(stmt->column_text(1))});
}

Status delete_session(db::Connection& conn, VoiceState& voice, const TokenDigest& digest) {
    auto stmt = conn.cached("DELETE FROM sessions WHERE token_hash=?1 RETURNING account_id");
    if (!stmt) return stmt.error();
    stmt->bind_blob(1, digest.data(), digest.size());
    auto row = stmt->step();
    if (!row) return row.error();
    // Deleting a token with no row is not an error, and nobody leaves voice.
    if (!*row) return ok_status();
    std::int64_t account_id = stmt->column_int64(0);
    // Steps the statement to its end so the delete completes before the account is taken out of
    // voice.
    if (auto rest = stmt->run(); !rest) return rest.error();
    remove_voice_participant(voice, account_id);
    return ok_status();
}

boost::asio::awaitable<Result<std::optional<CurrentAccount>>> current_account(const AppState& state,
                                                                              std::optional<std::string_view> cookie) {
    // A missing or malformed cookie means no account and costs no database trip.
    auto token = session_cookie_value(cookie, *state.cookie_name);
    if (!token) co_return std::optional<CurrentAccount>();
    TokenDigest digest = sha256_digest(*token);
    // Named before co_await: g++ 12 mishandles capturing lambda temporaries there.
    auto lookup_step = [digest](db::Connection& conn) { return lookup_session(conn, digest); };
    auto found = co_await run_read_task(state.db, std::move(lookup_step));
    if (!found) co_return found.error();
    // Stamped after the read task has returned, so the Presence lock is never taken inside the
    // database step.
    if (*found) stamp_presence(state, (*found)->id);
    co_return found;
}

void stamp_presence(const AppState& state, std::int64_t account_id) {
    members::stamp_presence(*state.presence, account_id, MonoClock::now());
}

boost::asio::awaitable<Result<CurrentAccount>> require_account(const AppState& state, const http::Request& request) {
    auto found = co_await current_account(state, request);
    if (!found) co_return found.error();
    if (!*found) co_return kSignInRequired;
    co_return std::move(**found);
}

boost::asio::awaitable<std::optional<Response>> refuse_without_session(const AppState& state,
                                                                       std::optional<std::string_view> cookie) {
    auto found = co_await current_account(state, cookie);
    // A storage error and a missing session both become JSON refusals; only a live session yields
    // nothing.
    if (!found) co_return json_error_response(found.error());
    if (!*found) co_return json_error_response(kSignInRequired);
    co_return std::nullopt;
}

}  // namespace marovale
