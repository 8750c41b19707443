#pragma once
// The one place where a member's rights are decided. Chat, voice and the member directory
// call these inside their own database steps, on the connection they already hold.

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/records/role_records.hpp"

namespace marovale::members {

// The six flags, as written in the directory answer.
using MemberRights = records::Rights;

// The owner's account id; none before the server is set up.
Result<std::optional<std::int64_t>> server_owner_id(db::Connection& conn);

// The owner holds every right; everyone else the union of @everyone and their roles,
// where only ordinary roles can grant move_members.
Result<MemberRights> effective_rights(db::Connection& conn, std::int64_t account_id);

// A role's stored settings text; an unreadable one is a storage failure.
Result<records::RoleConfig> parse_role_config(std::string_view text);

}  // namespace marovale::members
