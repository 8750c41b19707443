/*
 * Implements the three account routes and the two database steps they use. Register checks name
 * and password, hashes under a login permit on the blocking pool, inserts through a database task
 * and opens a session; login looks the key up, then verifies under a permit; logout deletes the
 * stored session and clears the cookie. Each failure is answered as a JSON error where it arises,
 * so later steps run only on success.
 */
#include "server/account/account_routes.hpp"

#include "server/account/password.hpp"
#include "server/account/session_store.hpp"
#include "server/account/text_rules.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/records/request_records.hpp"

namespace marovale {

// RETURNING yields the new row; on a key conflict DO NOTHING yields none, step finds no row, and
// the caller answers 409.
Result<std::optional<CurrentAccount>> insert_account(db::Connection& conn, std::string_view nickname,
                                                     std::string_view key, std::string_view password_hash) {
    auto stmt = conn.cached(
        "INSERT INTO accounts(nickname,key,password_hash) VALUES (?1,?2,?3)\n"
        "             ON CONFLICT(key) DO NOTHING RETURNING id,nickname");
    if (!stmt) return stmt.error();
    stmt->bind(1, nickname).bind(2, key).bind(3, password_hash);
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return std::optional<CurrentAccount>();
    // The row is copied out first; run then drives the statement to its end, and a failure there
    // is answered instead of the account.
    CurrentAccount account{stmt->column_int64(0), std::string(stmt->column_text(1))};
    if (auto rest = stmt->run(); !rest) return rest.error();
    return std::optional<CurrentAccount>(std::move(account));
}

// Matches on the lower-cased key, not the nickname as shown; no row gives an empty optional.
Result<std::optional<StoredAccount>> find_account_by_key(db::Connection& conn, std::string_view key) {
    auto stmt = conn.cached("SELECT id,nickname,password_hash FROM accounts WHERE key=?1");
    if (!stmt) return stmt.error();
    stmt->bind(1, key);
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return std::optional<StoredAccount>();
    return std::optional<StoredAccount>(StoredAccount{
        {stmt->column_int64(0), std::string(stmt->column_text(1))}, std::string(stmt->column_text(2))});
}

namespace http {
namespace {

Response answer(Result<Response> r) { return r ? std::move(r.value()) : json_error_response(r.error()); }

}  // namespace

boost::asio::awaitable<Response> register_account(const AppState& state, Request& request) {
    records::Credentials body;
    if (auto refusal = read_json(request, body)) co_return std::move(*refusal);

    auto nickname = checked_nickname(body.name);
    if (!nickname) co_return json_error_response(nickname.error());
    if (auto ok = check_new_password(body.password); !ok) co_return json_error_response(ok.error());
    // The key is made from the checked nickname, while the nickname itself is stored as checked; a
    // failure to make the key is a 500, not a name error.
    auto key = lower_case_key(*nickname);
    if (!key) co_return json_error_response(kOperationFailed);

    // With both permits busy the request is refused with 429 at once instead of waiting; the
    // permit moves into the job, which gives it back when it ends.
    auto permit = PasswordPermit::try_take(state.login_permits);
    if (!permit) co_return json_error_response(kPasswordBusy);
    // Jobs are named before co_await: g++ 12 copies a lambda temporary of a co_await
    // expression bit for bit, so its captured strings and handles would be freed twice.
    auto hash_job = [password = std::move(body.password), permit = std::move(permit)]() mutable {
        return hash_password_step(std::move(password), std::move(permit));
    };
    auto hash = co_await run_blocking(std::move(hash_job));
    if (!hash) co_return json_error_response(hash.error());

    auto insert_step = [nickname = std::move(*nickname), key = std::move(*key),
                        hash = std::move(*hash)](db::Connection& conn) {
        return insert_account(conn, nickname, key, hash);
    };
    // The insert itself decides uniqueness, so two registrations racing for one key give one
    // account and one 409.
    auto inserted = co_await run_db_task(state.db, std::move(insert_step));
    if (!inserted) co_return json_error_response(inserted.error());
    if (!*inserted) co_return json_error_response(kNameTaken);
    co_return answer(co_await create_session(state, std::move(**inserted)));
}

boost::asio::awaitable<Response> login(const AppState& state, Request& request) {
    records::Credentials body;
    if (auto refusal = read_json(request, body)) co_return std::move(*refusal);

    // Over-long input is refused before any lookup or hashing.
    if (body.password.size() > kPasswordMaxBytes || code_point_count(body.name) > kNicknameMaxChars)
        co_return json_error_response(kBadCredentials);
    // Only trimmed and lower-cased, without the registration rules; a name those rules refuse
    // simply finds no account.
    auto key = lower_case_key(trim_white_space(body.name));
    if (!key) co_return json_error_response(kOperationFailed);

    auto find_step = [key = std::move(*key)](db::Connection& conn) { return find_account_by_key(conn, key); };
    auto found = co_await run_db_task(state.db, std::move(find_step));
    if (!found) co_return json_error_response(found.error());

    // An unknown name costs a full verification too, against the timing hash.
    std::string phc = *found ? (*found)->password_hash : *state.timing_hash;
    // Taken only after the lookup, so a failed lookup never holds a permit.
    auto permit = PasswordPermit::try_take(state.login_permits);
    if (!permit) co_return json_error_response(kPasswordBusy);
    auto verify_job = [password = std::move(body.password), phc = std::move(phc), permit = std::move(permit)]() mutable {
        return verify_password_step(std::move(password), std::move(phc), std::move(permit));
    };
    auto verified = co_await run_blocking(std::move(verify_job));
    if (!verified) co_return json_error_response(verified.error());
    // Tested only after verifying, so an unknown name spends the same hashing time as a wrong
    // password and gets the same 401.
    if (!*found || !*verified) co_return json_error_response(kBadCredentials);
    co_return answer(co_await create_session(state, std::move((*found)->account)));
}

boost::asio::awaitable<Response> logout(const AppState& state, Request& request) {
    // With no session cookie of this port's name the delete is skipped, yet the cookie is still
    // cleared.
    auto token = session_cookie_value(request.header(bhttp::field::cookie), *state.cookie_name);
    if (token) {
        // The database step gets the SHA-256 digest of the token, never the token itself.
        TokenDigest digest = sha256_digest(*token);
        auto delete_step = [digest, voice = state.voice](db::Connection& conn) {
            return delete_session(conn, *voice, digest);
        };
        auto deleted = co_await run_db_task(state.db, std::move(delete_step));
        if (!deleted) co_return json_error_response(deleted.error());
    }
    // An empty value with 0 replaces the browser's cookie; a failed delete above returns before
    // this and leaves it.
    auto cookie = session_cookie_header(*state.cookie_name, "", 0);
    if (!cookie) co_return json_error_response(cookie.error());
    Response res = empty_response(204);
    res.set(bhttp::field::set_cookie, *cookie);
    co_return res;
}

}  // namespace http
}  // namespace marovale
