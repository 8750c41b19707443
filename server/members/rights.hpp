#pragma once
// The one place where a member's rights are decided. Chat, voice and the member directory
// call these inside their own database steps, on the connection they already hold.

#include <cstdint>
#include <optional>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"

namespace marovale::members {

struct MemberRights {
    bool view_channels = false;
    bool send_messages = false;
    bool mention_everyone = false;
    bool connect_voice = false;
    bool stream = false;
    bool move_members = false;
    friend bool operator==(const MemberRights&, const MemberRights&) = default;
};

// The owner's account id; none before the server is set up.
Result<std::optional<std::int64_t>> server_owner_id(db::Connection& conn);

// The owner holds every right; everyone else the union of @everyone and their roles,
// where only ordinary roles can grant move_members.
Result<MemberRights> effective_rights(db::Connection& conn, std::int64_t account_id);

}  // namespace marovale::members
