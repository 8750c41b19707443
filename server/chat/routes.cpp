#include "server/chat/routes.hpp"

#include <string>

#include "server/account/session.hpp"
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
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());
    records::HistoryQuery query;
    if (auto refusal = http::read_query_into(request, query)) co_return std::move(*refusal);
    auto channel = resolve_text_channel(query.channel);
    if (!channel) co_return json_error_response(channel.error());

    auto step = [reader = account->id, channel = *channel, after = query.after](db::Connection& conn) {
        return query_channel_history(conn, reader, channel, after);
    };
    auto history = co_await run_read_task(state.db, std::move(step));
    if (!history) co_return json_error_response(history.error());
    if (!history->may_read) co_return json_error_response(kCannotRead);
    co_return http::json_response(200, records::to_json(history->messages));
}

// No 403 here: a reader without rights gets pages without items.
boost::asio::awaitable<Response> list_mentions(const AppState& state, http::Request& request) {
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());
    records::MentionQuery query;
    if (auto refusal = http::read_query_into(request, query)) co_return std::move(*refusal);

    auto step = [reader = account->id, after = query.after](db::Connection& conn) {
        return query_mentions(conn, reader, after);
    };
    auto page = co_await run_read_task(state.db, std::move(step));
    if (!page) co_return json_error_response(page.error());
    co_return http::json_response(200, records::to_json(*page));
}

}  // namespace marovale::chat
