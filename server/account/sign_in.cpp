/*
 * Opens a session for an account. It makes a token, stores its digest through the writer, and
 * answers 200 with the Set-Cookie header and the account as JSON. A failed random source or
 * storage error ends the call before any cookie is built.
 */
#include "server/account/session_store.hpp"
#include "server/db/db_task.hpp"
#include "server/records/response_records.hpp"

namespace marovale {

boost::asio::awaitable<Result<Response>> create_session(const AppState& state, CurrentAccount account) {
    auto token = new_session_token();
    if (!token) co_return kOperationFailed;
    TokenDigest digest = sha256_digest(*token);
    // Named before co_await: g++ 12 mishandles capturing lambda temporaries there.
    auto insert_step = [digest, id = account.id](db::Connection& conn) { return insert_session(conn, digest, id); };
    // Runs on the writer because insert_session both purges and inserts.
    auto stored = co_await run_db_task(state.db, std::move(insert_step));
    if (!stored) co_return stored.error();
    // Only the raw token goes into the cookie; the database holds just its digest.
    auto cookie = session_cookie_header(*state.cookie_name, *token, kSessionSeconds);
    if (!cookie) co_return cookie.error();

    auto res = http::json_response(200, records::to_json(records::CurrentAccount{account.id, account.name}));
    res.set(http::bhttp::field::set_cookie, *cookie);
    co_return res;
}

}  // namespace marovale
