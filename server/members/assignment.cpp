/*
 * Replaces the whole set of server roles assigned to one member. The HTTP handler checks that the
 * caller has an account, reads the member id and a JSON list of role ids, and requires the caller
 * to be the owner. It then rejects over-long lists and any zero id, and hands the database work to
 * run_db_task. There, replace_member_roles runs replace_inside inside one transaction: it checks
 * that the member exists, deletes every current assignment, then checks each requested role and
 * inserts it. Any failure rolls back, so the member keeps their previous roles.
 */
#include "server/members/assignment.hpp"

#include <algorithm>
#include <string>

#include "server/account/session.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/members/roles.hpp"
#include "server/records/role_records.hpp"

namespace marovale::members {
namespace {

// Returns true only when the query yields a row whose first column is nonzero; no row at all
// counts as false.
Result<bool> exists(db::Connection& conn, std::string_view sql, std::int64_t id) {
    auto stmt = conn.cached(sql);
    if (!stmt) return stmt.error();
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return row.error();
    return *row && stmt->column_int64(0) != 0;
}

Status replace_inside(db::Connection& conn, std::int64_t member_id, const std::vector<std::int64_t>& roles) {
    auto member = exists(conn, "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1)", member_id);
    if (!member) return member.error();
    if (!*member) return kMemberNotFound;

    // Deleting first makes the list a full replacement, so an empty list leaves the member with no
    // assigned roles.
    auto clear = conn.cached("DELETE FROM server_member_roles WHERE account_id=?1");
    if (!clear) return clear.error();
    clear->bind(1, member_id);
    if (auto r = clear->run(); !r) return r.error();

    for (std::int64_t role_id : roles) {
        auto role = exists(conn, "SELECT EXISTS(SELECT 1 FROM server_roles WHERE id=?1)", role_id);
        if (!role) return role.error();
        // An unknown role stops the loop, and the caller's rollback restores the rows already
        // deleted.
        if (!*role) return kRoleNotFound;
        // OR IGNORE skips a row that conflicts, such as one from a repeated id, instead of failing
        // the call.
        auto insert = conn.cached("INSERT OR IGNORE INTO server_member_roles(account_id,role_id) VALUES (?1,?2)");
        if (!insert) return insert.error();
        insert->bind(1, member_id).bind(2, role_id);
        if (auto r = insert->run(); !r) return r.error();
    }
    return ok_status();
}

// Does nothing outside a transaction. A failed ROLLBACK is only reported, so the caller still
// returns the original error.
void roll_back(db::Connection& conn) {
    if (!conn.in_transaction()) return;
    std::string error;
    if (!conn.exec_quiet("ROLLBACK", error)) storage_error(error);
}

}  // namespace

Status replace_member_roles(db::Connection& conn, std::int64_t member_id, const std::vector<std::int64_t>& roles) {
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return begun.error();
    if (auto done = replace_inside(conn, member_id, roles); !done) {
        roll_back(conn);
        return done.error();
    }
    if (auto committed = conn.exec("COMMIT"); !committed) {
        roll_back(conn);
        return committed.error();
    }
    return ok_status();
}

boost::asio::awaitable<Response> set_member_roles(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    std::int64_t member_id = 0;
    if (auto refusal = http::read_param(request, member_id)) co_return std::move(*refusal);
    records::Assignments body;
    if (auto refusal = http::read_json(request, body)) co_return std::move(*refusal);
    if (auto owner = co_await require_owner(state, *caller); !owner) co_return json_error_response(owner.error());

    // @everyone belongs to everybody and is never assigned.
    if (body.roles.size() > kMaxAssignedIds || std::find(body.roles.begin(), body.roles.end(), 0) != body.roles.end())
        co_return json_error_response(kTooManyRoles);
    // Named before the co_await: g++ 12 would copy a temporary lambda bit for bit.
    auto step = [member_id, roles = std::move(body.roles)](db::Connection& conn) {
        // The lambda owns the moved role list, so the list stays valid while the task runs on the
        // database side.
        return replace_member_roles(conn, member_id, roles);
    };
    auto replaced = co_await run_db_task(state.db, std::move(step));
    if (!replaced) co_return json_error_response(replaced.error());
    // Success has no body, so it answers 204.
    co_return http::empty_response(204);
}

}  // namespace marovale::members
