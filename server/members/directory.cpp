#include "server/members/directory.hpp"

#include "server/account/session.hpp"
#include "server/db/db_task.hpp"
#include "server/members/rights.hpp"
#include "server/members/roles.hpp"

namespace marovale::members {
namespace {

// One row per assignment, or one with a null role for an account without any; the rows
// of one account are adjacent.
constexpr std::string_view kMembersQuery =
    "SELECT a.id,a.nickname,m.role_id FROM accounts a\n"
    "             LEFT JOIN server_member_roles m ON m.account_id=a.id\n"
    "             ORDER BY a.nickname COLLATE NOCASE,a.id,m.role_id";

Status load_roles(db::Connection& conn, std::vector<records::Role>& roles) {
    auto stmt = conn.cached("SELECT id,name,color,config FROM server_roles ORDER BY id");
    if (!stmt) return stmt.error();
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) return ok_status();
        auto role = role_from_row(*stmt);
        if (!role) return role.error();
        roles.push_back(std::move(*role));
    }
}

Status load_members(db::Connection& conn, const OnlineSet& online, std::vector<records::DirectoryMember>& members) {
    auto stmt = conn.cached(kMembersQuery);
    if (!stmt) return stmt.error();
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) return ok_status();
        std::int64_t id = stmt->column_int64(0);
        if (members.empty() || members.back().id != id) {
            records::DirectoryMember member;
            member.id = id;
            member.name = std::string(stmt->column_text(1));
            member.online = online.count(id) != 0;
            members.push_back(std::move(member));
        }
        if (!stmt->column_is_null(2)) members.back().roles.push_back(stmt->column_int64(2));
    }
}

}  // namespace

Result<records::MemberDirectory> load_member_directory(db::Connection& conn, std::int64_t caller_id,
                                                       const OnlineSet& online) {
    records::MemberDirectory directory;
    auto owner = server_owner_id(conn);
    if (!owner) return owner.error();
    directory.owner_id = *owner;
    auto rights = effective_rights(conn, caller_id);
    if (!rights) return rights.error();
    directory.rights = *rights;
    if (auto r = load_roles(conn, directory.roles); !r) return r.error();
    if (auto r = load_members(conn, online, directory.members); !r) return r.error();
    return directory;
}

boost::asio::awaitable<Response> member_directory(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    // After the stamp, so the caller is always online in its own answer; and before the
    // step, so the Presence lock is never held with the Database lock.
    OnlineSet online = online_members(*state.presence);
    // Named before the co_await: g++ 12 would copy a temporary lambda bit for bit.
    auto step = [id = caller->id, online = std::move(online)](db::Connection& conn) {
        return load_member_directory(conn, id, online);
    };
    auto directory = co_await run_read_task(state.db, std::move(step), db::ReadLane::bulk);
    if (!directory) co_return json_error_response(directory.error());
    co_return http::json_response(200, records::to_json(*directory));
}

}  // namespace marovale::members
