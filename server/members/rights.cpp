/*
 * Decides the owner and a member's rights from the database: server_owner_id reads the profile
 * row, and effective_rights answers the owner at once or else ORs together the flags of @everyone
 * and the member's assigned roles, parsing each stored config through parse_role_config.
 */
#include "server/members/rights.hpp"

#include <string>

namespace marovale::members {

Result<records::RoleConfig> parse_role_config(std::string_view text) {
    std::string fault;
    auto config = records::parse_role_config(text, &fault);
    if (!config) return storage_error("server_roles.config cannot be read: " + fault);
    return std::move(*config);
}

Result<std::optional<std::int64_t>> server_owner_id(db::Connection& conn) {
    auto stmt = conn.cached("SELECT owner_id FROM server_profile WHERE id=1");
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    // No profile row gives an empty optional rather than an error, so callers see a server without
    // an owner.
    if (!*row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(stmt->column_int64(0));
}

Result<MemberRights> effective_rights(db::Connection& conn, std::int64_t account_id) {
    auto owner = server_owner_id(conn);
    if (!owner) return owner.error();
    if (*owner && **owner == account_id) return MemberRights{true, true, true, true, true, true};

    // id=0 is always selected, so a member with no assignments still receives @everyone's flags.
    auto stmt = conn.cached(
        "SELECT id,config FROM server_roles WHERE id=0 OR id IN "
        "(SELECT role_id FROM server_member_roles WHERE account_id=?1)");
    if (!stmt) return stmt.error();
    stmt->bind(1, account_id);
    MemberRights rights;
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) break;
        std::int64_t id = stmt->column_int64(0);
        auto config = parse_role_config(stmt->column_text(1));
        if (!config) return config.error();
        const auto& r = config->rights;
        // Each flag is an OR across rows: @everyone granting send_messages is enough even when
        // every assigned role leaves it false.
        rights.view_channels |= r.view_channels;
        rights.send_messages |= r.send_messages;
        rights.mention_everyone |= r.mention_everyone;
        rights.connect_voice |= r.connect_voice;
        rights.stream |= r.stream;
        // @everyone never grants moving others, whatever its stored flag says.
        if (id != 0) rights.move_members |= r.move_members;
    }
    return rights;
}

}  // namespace marovale::members
