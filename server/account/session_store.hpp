#pragma once
// The database steps of sessions and the sign-in that opens one.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/account/session.hpp"
#include "server/account/session_cookie.hpp"
#include "server/db/sqlite.hpp"
#include "server/errors.hpp"

namespace marovale {

// Purges every expired session, then stores the digest for seven days.
Status insert_session(db::Connection& conn, const TokenDigest& digest, std::int64_t account_id);

// The account of a live session with that digest; nothing when there is none.
Result<std::optional<CurrentAccount>> lookup_session(db::Connection& conn, const TokenDigest& digest);

// Deletes the session, live or expired; when there was one, its account leaves voice. The caller
// holds the Database lock; the VoiceState lock is taken inside, second.
Status delete_session(db::Connection& conn, VoiceState& voice, const TokenDigest& digest);

// Opens a session for a settled account: 200 with Set-Cookie and the account as JSON.
boost::asio::awaitable<Result<Response>> create_session(const AppState& state, CurrentAccount account);

}  // namespace marovale
