#pragma once
// The session check and a route's own step in one trip to a connection: half the thread
// hand-offs of checking first and stepping after, same answers in the same order.

#include <optional>
#include <type_traits>
#include <utility>

#include "server/account/session.hpp"
#include "server/account/session_store.hpp"
#include "server/db/db_task.hpp"

namespace marovale {

template <class Step>
using StepAfterCheck = std::invoke_result_t<Step&, db::Connection&, const CurrentAccount&>;

// Where the route's step runs after the check: on the check's own reader snapshot, on a
// reader snapshot begun after the check (for steps whose snapshot must begin under a lock of
// their own), or on the writer.
enum class StepPlace { same_snapshot, fresh_snapshot, writer };

// require_account, and with a live session also step(conn, caller) in the same trip. An empty
// step is not run (the check alone goes to a reader): the caller still answers its own
// refusal after the session's.
template <class Step>
auto require_account_and_step(const AppState& state, const http::Request& request, std::optional<Step> step,
                              StepPlace place)
    -> boost::asio::awaitable<Result<std::pair<CurrentAccount, std::optional<StepAfterCheck<Step>>>>> {
    using Both = std::pair<CurrentAccount, std::optional<StepAfterCheck<Step>>>;
    auto token = session_cookie_value(request.header(http::bhttp::field::cookie), *state.cookie_name);
    if (!token) co_return kSignInRequired;
    TokenDigest digest = sha256_digest(*token);
    const bool fresh = place == StepPlace::fresh_snapshot;
    const bool on_writer = place == StepPlace::writer && step;
    // Named before co_await: g++ 12 mishandles capturing lambda temporaries there.
    auto both_step = [digest, fresh, step = std::move(step)](db::Connection& conn) mutable -> Result<std::optional<Both>> {
        auto found = lookup_session(conn, digest);
        if (!found) return found.error();
        if (!*found) return std::optional<Both>();
        Both both{std::move(**found), std::nullopt};
        if (step) {
            if (fresh && !begin_fresh_snapshot(conn)) return storage_error("a read could not begin");
            both.second.emplace((*step)(conn, both.first));
        }
        return std::optional<Both>(std::move(both));
    };
    std::optional<Result<std::optional<Both>>> found;
    if (on_writer) found.emplace(co_await run_db_task(state.db, std::move(both_step)));
    else found.emplace(co_await run_read_task(state.db, std::move(both_step)));
    if (!*found) co_return found->error();
    if (!**found) co_return kSignInRequired;
    stamp_presence(state, (**found)->first.id);
    co_return std::move(***found);
}

template <class Read>
auto require_account_and_read(const AppState& state, const http::Request& request, std::optional<Read> read) {
    return require_account_and_step(state, request, std::move(read), StepPlace::same_snapshot);
}

}  // namespace marovale
