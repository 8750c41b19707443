/*
 * Keeps the server's single profile in the row with id 1 and handles its one-time setup.
 * setup_server needs a signed-in account, checks the name and optional icon, then inserts through
 * a database task; the insert does nothing when the row exists, and the changed-row count tells
 * the route whether this call made it.
 */
#include "server/account/server_profile.hpp"

#include "server/account/png_data_url.hpp"
#include "server/account/session.hpp"
#include "server/account/text_rules.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/records/request_records.hpp"

namespace marovale {
namespace {

constexpr std::size_t kServerNameMaxChars = 48;
constexpr std::uint32_t kServerIconPixels = 128;
constexpr std::size_t kServerIconMaxChars = 96000;

}  // namespace

Result<std::optional<ServerProfileRow>> read_server_profile(db::Connection& conn) {
    auto stmt = conn.cached("SELECT name,icon FROM server_profile WHERE id=1");
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return std::optional<ServerProfileRow>();
    ServerProfileRow profile{std::string(stmt->column_text(0)), std::nullopt};
    // A NULL icon column stays nullopt.
    if (!stmt->column_is_null(1)) profile.icon = std::string(stmt->column_text(1));
    return std::optional<ServerProfileRow>(std::move(profile));
}

Result<int> insert_server_profile(db::Connection& conn, std::string_view name, std::optional<std::string_view> icon,
                                  std::int64_t owner_id) {
    auto stmt = conn.cached(
        "INSERT INTO server_profile(id,name,icon,owner_id) VALUES (1,?1,?2,?3) ON CONFLICT(id) DO NOTHING");
    if (!stmt) return stmt.error();
    stmt->bind(1, name);
    if (icon) stmt->bind(2, *icon);
    else stmt->bind_null(2);
    stmt->bind(3, owner_id);
    if (auto r = stmt->run(); !r) return r.error();
    // 1 when this insert made the row, 0 when the conflict left an existing profile untouched.
    return stmt->changes();
}

Result<std::string> checked_server_name(std::string_view name) {
    std::string_view trimmed = trim_white_space(name);
    // Length and control characters are checked on the trimmed text, which is also what is stored;
    // an all-blank name is refused.
    if (trimmed.empty() || code_point_count(trimmed) > kServerNameMaxChars || has_control_character(trimmed))
        return kBadServerName;
    return std::string(trimmed);
}

namespace http {

boost::asio::awaitable<Response> setup_server(const AppState& state, Request& request) {
    auto account = co_await require_account(state, request);
    if (!account) co_return json_error_response(account.error());

    records::ServerProfile body;
    if (auto refusal = read_json(request, body)) co_return std::move(*refusal);

    auto name = checked_server_name(body.name);
    if (!name) co_return json_error_response(name.error());
    // An absent icon is allowed; a present one must be a 128-pixel square PNG of at most 96000
    // Base64 characters.
    if (body.icon && !check_png_data_url(*body.icon, kServerIconPixels, kServerIconMaxChars))
        co_return json_error_response(kBadServerIcon);

    // Named before co_await: g++ 12 mishandles capturing lambda temporaries there.
    auto insert_step = [name = std::move(*name), icon = std::move(body.icon), owner = account->id](db::Connection& conn) {
        // The view points into the icon string the lambda owns, so it stays valid for the whole
        // step.
        return insert_server_profile(conn, name, icon ? std::optional<std::string_view>(*icon) : std::nullopt, owner);
    };
    auto inserted = co_await run_db_task(state.db, std::move(insert_step));
    if (!inserted) co_return json_error_response(inserted.error());
    // Any signed-in account may call setup; only the first insert wins, and its caller becomes the
    // owner.
    co_return empty_response(*inserted == 1 ? 201 : 204);
}

}  // namespace http
}  // namespace marovale
