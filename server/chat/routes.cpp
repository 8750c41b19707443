#include "server/chat/routes.hpp"

#include <string>

#include "server/account/session_read.hpp"
#include "server/chat/rules.hpp"
#include "server/chat/steps.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/records/request_records.hpp"

namespace marovale::chat {

// Session, body, channel, text, then rights and the reply target inside the step.
boost::asio::awaitable<Response> post_message(const AppState& state, http::Request& request) {
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());
    records::Draft draft;
    if (auto refusal = http::read_json(request, draft)) co_return std::move(*refusal);
    auto channel = resolve_text_channel(draft.channel);
    if (!channel) co_return json_error_response(channel.error());
    auto text = check_message_text(draft.text);
    if (!text) co_return json_error_response(text.error());

    // Steps are named before co_await: g++ 12 miscompiles a capturing lambda temporary there.
    auto step = [channel = *channel, name = std::move(account->name), text = std::string(*text),
                 reply_to = draft.reply_to, author = account->id](db::Connection& conn) {
        return insert_message(conn, channel, name, text, reply_to, author);
    };
    auto stored = co_await run_db_task(state.db, std::move(step));
    if (!stored) co_return json_error_response(stored.error());
    co_return http::json_response(201, records::to_json(*stored));
}

boost::asio::awaitable<Response> list_messages(const AppState& state, http::Request& request) {
    // Query and channel are settled first but answered after the session, as always; the
    // history is read in the session's own step only when both are fine.
    records::HistoryQuery query;
    auto refusal = http::read_query_into(request, query);
    std::optional<Result<std::string_view>> channel;
    if (!refusal) channel = resolve_text_channel(query.channel);
    auto history_read = [channel = channel && *channel ? **channel : std::string_view(),
                         after = query.after](db::Connection& conn, const CurrentAccount& caller) {
        return query_channel_history(conn, caller.id, channel, after);
    };
    std::optional<decltype(history_read)> read;
    if (channel && *channel) read.emplace(std::move(history_read));

    auto checked = co_await require_account_and_read(state, request, std::move(read));
    if (!checked) co_return json_error_response(checked.error());
    if (refusal) co_return std::move(*refusal);
    if (!*channel) co_return json_error_response(channel->error());
    auto& history = *checked->second;
    if (!history) co_return json_error_response(history.error());
    if (!history->may_read) co_return json_error_response(kCannotRead);
    co_return http::json_response(200, records::to_json(history->messages));
}

// No 403 here: a reader without rights gets pages without items.
boost::asio::awaitable<Response> list_mentions(const AppState& state, http::Request& request) {
    records::MentionQuery query;
    auto refusal = http::read_query_into(request, query);
    auto mention_read = [after = query.after](db::Connection& conn, const CurrentAccount& caller) {
        return query_mentions(conn, caller.id, after);
    };
    std::optional<decltype(mention_read)> read;
    if (!refusal) read.emplace(std::move(mention_read));

    auto checked = co_await require_account_and_read(state, request, std::move(read));
    if (!checked) co_return json_error_response(checked.error());
    if (refusal) co_return std::move(*refusal);
    auto& page = *checked->second;
    if (!page) co_return json_error_response(page.error());
    co_return http::json_response(200, records::to_json(*page));
}

}  // namespace marovale::chat
