#include "server/members/rights.hpp"

#include <string>

namespace marovale::members {
namespace {

constexpr std::string_view kOwnerQuery = "SELECT owner_id FROM server_profile WHERE id=1";

// Stand-in until the records layer's settings reader lands: the rights are taken out of
// the stored text by SQLite itself. A text that is not JSON fails like an unreadable row.
constexpr std::string_view kRoleRightsQuery =
    "SELECT id,json_valid(config),"
    "coalesce(json_extract(config,'$.rights.view_channels'),0),"
    "coalesce(json_extract(config,'$.rights.send_messages'),0),"
    "coalesce(json_extract(config,'$.rights.mention_everyone'),0),"
    "coalesce(json_extract(config,'$.rights.connect_voice'),0),"
    "coalesce(json_extract(config,'$.rights.stream'),0),"
    "coalesce(json_extract(config,'$.rights.move_members'),0) "
    "FROM server_roles WHERE id=0 OR id IN (SELECT role_id FROM server_member_roles WHERE account_id=?1)";

MemberRights all_rights() { return {true, true, true, true, true, true}; }

}  // namespace

Result<std::optional<std::int64_t>> server_owner_id(db::Connection& conn) {
    auto stmt = conn.cached(kOwnerQuery);
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(stmt->column_int64(0));
}

Result<MemberRights> effective_rights(db::Connection& conn, std::int64_t account_id) {
    auto owner = server_owner_id(conn);
    if (!owner) return owner.error();
    if (*owner && **owner == account_id) return all_rights();

    auto stmt = conn.cached(kRoleRightsQuery);
    if (!stmt) return stmt.error();
    stmt->bind(1, account_id);
    MemberRights rights;
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) break;
        std::int64_t id = stmt->column_int64(0);
        if (stmt->column_int64(1) == 0) return storage_error("config column of server_roles: not a role settings text");
        rights.view_channels |= stmt->column_int64(2) != 0;
        rights.send_messages |= stmt->column_int64(3) != 0;
        rights.mention_everyone |= stmt->column_int64(4) != 0;
        rights.connect_voice |= stmt->column_int64(5) != 0;
        rights.stream |= stmt->column_int64(6) != 0;
        // @everyone never grants moving others, whatever its stored flag says.
        if (id != 0) rights.move_members |= stmt->column_int64(7) != 0;
    }
    return rights;
}

}  // namespace marovale::members
