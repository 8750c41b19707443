#pragma once
// The session check and a route's read step in one trip to a reader connection, for the
// polls: half the thread hand-offs of checking first and reading after, same answers.

#include <optional>
#include <type_traits>
#include <utility>

#include "server/account/session.hpp"
#include "server/account/session_store.hpp"
#include "server/db/db_task.hpp"

namespace marovale {

template <class Read>
using ReadAfterCheck = std::invoke_result_t<Read&, db::Connection&, const CurrentAccount&>;

// require_account, and with a live session also read(conn, caller) on the same snapshot. An
// empty read is not run: the caller still answers its own refusal after the session's.
template <class Read>
auto require_account_and_read(const AppState& state, const http::Request& request, std::optional<Read> read)
    -> boost::asio::awaitable<Result<std::pair<CurrentAccount, std::optional<ReadAfterCheck<Read>>>>> {
    using Both = std::pair<CurrentAccount, std::optional<ReadAfterCheck<Read>>>;
    auto token = session_cookie_value(request.header(http::bhttp::field::cookie), *state.cookie_name);
    if (!token) co_return kSignInRequired;
    TokenDigest digest = sha256_digest(*token);
    // Named before co_await: g++ 12 mishandles capturing lambda temporaries there.
    auto step = [digest, read = std::move(read)](db::Connection& conn) mutable -> Result<std::optional<Both>> {
        auto found = lookup_session(conn, digest);
        if (!found) return found.error();
        if (!*found) return std::optional<Both>();
        Both both{std::move(**found), std::nullopt};
        if (read) both.second.emplace((*read)(conn, both.first));
        return std::optional<Both>(std::move(both));
    };
    auto found = co_await run_read_task(state.db, std::move(step));
    if (!found) co_return found.error();
    if (!*found) co_return kSignInRequired;
    stamp_presence(state, (*found)->first.id);
    co_return std::move(**found);
}

}  // namespace marovale
