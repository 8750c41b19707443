/*
 * Serves the owner-only role routes: each handler authenticates the caller, reads its parameter or
 * JSON body, checks ownership in one database task, then runs one database step that writes role
 * rows. Creating, updating and duplicating use RETURNING statements read by returned_role inside a
 * savepoint, so the written row and its parsed settings come back together; deleting and copying
 * settings only count changed rows. An empty result or zero count becomes a not-found, limit or
 * refusal error rather than a failure.
 */
#include "server/members/roles.hpp"

#include "server/account/png_data_url.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/members/rights.hpp"
#include "server/members/role_rules.hpp"
#include "server/records/role_records.hpp"

namespace marovale::members {
namespace {

constexpr std::uint32_t kIconPixels = 64;
constexpr std::size_t kIconMaxChars = 24000;

// A null ?3 keeps the stored config, so a draft without settings changes only the name and colour.
constexpr std::string_view kUpdateRole =
    "UPDATE server_roles SET name=?1,color=?2,config=COALESCE(?3,config) WHERE id=?4 RETURNING id,name,color,config";
// The cap is counted inside the insert itself, so two creations at once cannot pass it.
constexpr std::string_view kCreateRole =
    "INSERT INTO server_roles(name,color,config) SELECT ?1,?2,COALESCE(?3,'{}')\n"
    "                 WHERE (SELECT COUNT(*) FROM server_roles WHERE id>0)<100 RETURNING id,name,color,config";
// The name is cut to 32 characters before the 8-character suffix, so a copy of a 40-character name
// is exactly 40, the name limit; at 100 ordinary roles, or when ?1 names no role, no row is
// inserted and nothing is returned.
constexpr std::string_view kDuplicateRole =
    "INSERT INTO server_roles(name,color,config)\n"
    "         SELECT substr(name,1,32)||' (копия)',color,config FROM server_roles WHERE id=?1\n"
    "           AND (SELECT COUNT(*) FROM server_roles WHERE id>0)<100 RETURNING id,name,color,config";
// The EXISTS guard keeps a missing source from setting the target's colour and config to NULL
// through an empty subquery; either role missing gives 0 changed rows.
constexpr std::string_view kCopySettings =
    "UPDATE server_roles SET (color,config)=(SELECT color,config FROM server_roles WHERE id=?1)\n"
    "         WHERE id=?2 AND EXISTS(SELECT 1 FROM server_roles WHERE id=?1)";

// The one row a RETURNING statement gives, if any. The change and the reading of its row
// succeed or fail together: a row whose settings cannot be read is put back as it was, so a
// 500 never leaves a new or changed role behind.
Result<std::optional<records::Role>> returned_role(db::Connection& conn, db::Statement& stmt) {
    // Named so the rollback below undoes only this statement's change when its row cannot be used.
    if (auto s = conn.exec("SAVEPOINT role_row"); !s) return s.error();
    Result<std::optional<records::Role>> result = std::optional<records::Role>();
    if (auto row = stmt.step(); !row) {
        result = row.error();
    } else if (*row) {
        // The row is read before running on, because the columns belong to the current row only.
        auto role = role_from_row(stmt);
        // Steps the statement to its end so it finishes before the savepoint is released; a
        // failure here fails the change just like an unreadable row.
        auto rest = stmt.run();
        if (!role)
            result = role.error();
        else if (!rest)
            result = rest.error();
        else
            result = std::optional<records::Role>(std::move(*role));
    }
    std::string error;
    if (!result.ok() && !conn.exec_quiet("ROLLBACK TO role_row", error)) storage_error(error);
    if (auto released = conn.exec("RELEASE role_row"); !released) {
        // A release that could not commit leaves the transaction open; end it unchanged.
        if (conn.in_transaction() && !conn.exec_quiet("ROLLBACK", error)) storage_error(error);
        // When the step already failed, its own error is returned; a failed release only replaces
        // a success.
        if (result.ok()) return released.error();
    }
    return result;
}

// params says whether b is bound: delete binds only ?1, copy binds ?1 and ?2. The answer is the
// row count of the statement just run, 0 when nothing matched.
Result<int> changed_rows(db::Connection& conn, std::string_view sql, std::int64_t a, std::int64_t b, int params) {
    auto stmt = conn.cached(sql);
    if (!stmt) return stmt.error();
    stmt->bind(1, a);
    if (params > 1) stmt->bind(2, b);
    if (auto r = stmt->run(); !r) return r.error();
    return conn.changes();
}

Response role_response(const records::Role& role) { return http::json_response(200, records::to_json(role)); }

}  // namespace

// Each step is a named local before its co_await: g++ 12 copies a lambda temporary inside a
// co_await expression bit for bit, which would free its captured texts twice.

Result<std::optional<std::int64_t>> owner_check_step(db::Connection& conn) { return server_owner_id(conn); }

// No owner yet counts as not the owner, so before setup every owner-only route refuses.
boost::asio::awaitable<Status> require_owner(const AppState& state, const CurrentAccount& caller) {
    auto step = [](db::Connection& conn) { return owner_check_step(conn); };
    auto owner = co_await run_db_task(state.db, std::move(step));
    if (!owner) co_return owner.error();
    if (!*owner || **owner != caller.id) co_return kNotOwner;
    co_return ok_status();
}

// Answers true when the draft's settings must be refused, as save_role reads it; a draft with no
// settings is not refused.
bool validate_role_config(const std::optional<records::RoleConfig>& config) {
    if (!config) return false;
    if (!is_hex_color(config->secondary)) return true;
    return config->icon && !check_png_data_url(*config->icon, kIconPixels, kIconMaxChars);
}

// Columns 0 to 3 must be id, name, color and config, the order every RETURNING clause here gives.
Result<records::Role> role_from_row(const db::Statement& row) {
    auto config = parse_role_config(row.column_text(3));
    if (!config) return config.error();
    return records::Role{row.column_int64(0), std::string(row.column_text(1)), std::string(row.column_text(2)),
                         std::move(*config)};
}

Result<std::optional<records::Role>> save_role_row(db::Connection& conn, std::optional<std::int64_t> id,
                                                   const std::string& name, const std::string& color,
                                                   const std::optional<records::RoleConfig>& config) {
    // An id means update and its absence a create; both bind ?1 to ?3 alike and only the update
    // binds ?4.
    auto stmt = conn.cached(id ? kUpdateRole : kCreateRole);
    if (!stmt) return stmt.error();
    stmt->bind(1, name).bind(2, color);
    if (config)
        stmt->bind(3, records::role_config_json(*config));
    else
        stmt->bind_null(3);
    if (id) stmt->bind(4, *id);
    return returned_role(conn, *stmt);
}

Result<int> delete_role_row(db::Connection& conn, std::int64_t id) {
    // id>0 keeps @everyone (id 0) from being deleted; asking for it changes 0 rows and so gives a
    // not-found.
    return changed_rows(conn, "DELETE FROM server_roles WHERE id=?1 AND id>0", id, 0, 1);
}

Result<std::optional<records::Role>> duplicate_role_row(db::Connection& conn, std::int64_t id) {
    auto stmt = conn.cached(kDuplicateRole);
    if (!stmt) return stmt.error();
    stmt->bind(1, id);
    return returned_role(conn, *stmt);
}

Result<int> copy_role_settings_row(db::Connection& conn, std::int64_t source, std::int64_t target) {
    return changed_rows(conn, kCopySettings, source, target, 2);
}

boost::asio::awaitable<Response> save_role(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    records::RoleDraft draft;
    // Here and in each handler below, the body and parameter are read before the owner check's
    // database task, so a malformed request is refused first.
    if (auto refusal = http::read_json(request, draft)) co_return std::move(*refusal);
    if (auto owner = co_await require_owner(state, *caller); !owner) co_return json_error_response(owner.error());

    // Role 0 keeps its fixed name whatever the draft says; every other role's name goes through
    // checked_role_name.
    std::string name = "@everyone";
    if (!(draft.id && *draft.id == 0)) {
        auto checked = checked_role_name(draft.name);
        if (!checked) co_return json_error_response(kBadRole);
        name = std::move(*checked);
    }
    if (!is_hex_color(draft.color) || validate_role_config(draft.config)) co_return json_error_response(kBadRole);

    auto step = [id = draft.id, name = std::move(name), color = std::move(draft.color),
                 config = std::move(draft.config)](db::Connection& conn) {
        return save_role_row(conn, id, name, color, config);
    };
    auto saved = co_await run_db_task(state.db, std::move(step));
    if (!saved) co_return json_error_response(saved.error());
    // An empty result means the update found no role, or the create met the cap of 100 ordinary
    // roles.
    if (!*saved) co_return json_error_response(draft.id ? kRoleNotFound : kRoleLimit);
    co_return role_response(**saved);
}

boost::asio::awaitable<Response> delete_role(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    std::int64_t id = 0;
    if (auto refusal = http::read_param(request, id)) co_return std::move(*refusal);
    if (auto owner = co_await require_owner(state, *caller); !owner) co_return json_error_response(owner.error());

    auto step = [id](db::Connection& conn) { return delete_role_row(conn, id); };
    auto deleted = co_await run_db_task(state.db, std::move(step));
    if (!deleted) co_return json_error_response(deleted.error());
    if (*deleted == 0) co_return json_error_response(kRoleNotFound);
    co_return http::empty_response(204);
}

boost::asio::awaitable<Response> duplicate_role(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    std::int64_t id = 0;
    if (auto refusal = http::read_param(request, id)) co_return std::move(*refusal);
    if (auto owner = co_await require_owner(state, *caller); !owner) co_return json_error_response(owner.error());

    auto step = [id](db::Connection& conn) { return duplicate_role_row(conn, id); };
    auto copy = co_await run_db_task(state.db, std::move(step));
    if (!copy) co_return json_error_response(copy.error());
    // Nothing returned means the source role is missing or the 100-role cap is reached.
    if (!*copy) co_return json_error_response(kDuplicateRefused);
    co_return role_response(**copy);
}

boost::asio::awaitable<Response> copy_role_settings(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    std::int64_t source = 0;
    if (auto refusal = http::read_param(request, source)) co_return std::move(*refusal);
    records::RoleCopy body;
    if (auto refusal = http::read_json(request, body)) co_return std::move(*refusal);
    if (auto owner = co_await require_owner(state, *caller); !owner) co_return json_error_response(owner.error());

    // @everyone cannot be a target, and copying a role onto itself is refused before any database
    // work.
    if (body.target == 0 || body.target == source) co_return json_error_response(kPickOtherRole);
    auto step = [source, target = body.target](db::Connection& conn) {
        return copy_role_settings_row(conn, source, target);
    };
    auto changed = co_await run_db_task(state.db, std::move(step));
    if (!changed) co_return json_error_response(changed.error());
    if (*changed == 0) co_return json_error_response(kRoleNotFound);
    co_return http::empty_response(204);
}

}  // namespace marovale::members
