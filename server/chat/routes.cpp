#include "server/chat/routes.hpp"

#include <string>

#include "server/account/session_read.hpp"
#include "server/chat/rules.hpp"
#include "server/chat/steps.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/records/request_records.hpp"

namespace marovale::chat {

// Session, body, channel, text, then rights and the reply target inside the step. The body is
// already in memory, so it is judged first but answered after the session; a post that passes
// checks the session and is stored in one trip to the writer.
boost::asio::awaitable<Response> post_message(const AppState& state, http::Request& request) {
    records::Draft draft;
    auto refusal = http::read_json(request, draft);
    std::optional<ApiError> invalid;
    std::string_view channel;
    std::string_view text;
    if (!refusal) {
        auto named = resolve_text_channel(draft.channel);
        if (!named) invalid = named.error();
        else if (auto checked_text = check_message_text(draft.text); !checked_text) invalid = checked_text.error();
        else {
            channel = *named;
            text = *checked_text;
        }
    }
    auto insert_step = [channel, text = std::string(text), reply_to = draft.reply_to](db::Connection& conn,
                                                                                     const CurrentAccount& author) {
        return insert_message(conn, channel, author.name, text, reply_to, author.id);
    };
    std::optional<decltype(insert_step)> insert;
    if (!refusal && !invalid) insert.emplace(std::move(insert_step));

    auto checked = co_await require_account_and_step(state, request, std::move(insert), StepPlace::writer);
    if (!checked) co_return json_error_response(checked.error());
    if (refusal) co_return std::move(*refusal);
    if (invalid) co_return json_error_response(*invalid);
    auto& stored = *checked->second;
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
