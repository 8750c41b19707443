#pragma once
// The member directory: every account with its online state and roles, every role, the
// owner and the caller's own rights, read from one consistent state of the database.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/http/request.hpp"
#include "server/members/presence.hpp"
#include "server/records/response_records.hpp"

namespace marovale::members {

Result<records::MemberDirectory> load_member_directory(db::Connection& conn, std::int64_t caller_id,
                                                       const OnlineSet& online);

// What the accounts, roles and assignments make of the answer, written once per change of
// the file's directory version instead of once per read.
struct DirectoryPart {
    std::int64_t schema = 0;   // the file's schema cookie: a dropped or remade table shows here
    std::int64_t version = 0;  // bumped by the triggers on the three tables
    std::string members;       // the members array's items, every "online" written false
    // Each member's id and the offset of its "false" in members.
    std::vector<std::pair<std::int64_t, std::size_t>> online_at;
    std::vector<std::uint32_t> by_id;  // indexes into online_at, ascending by id
    std::string roles;  // the roles array
};

// A part's members with the online flags of one online set written in. Thousands of
// readers ask between two changes of that set, and each would patch the same text again.
struct PatchedMembers {
    std::shared_ptr<const DirectoryPart> part;
    std::vector<std::int64_t> online;  // ascending
    std::string members;
};

// The latest part built and its latest patch; any reader lane thread may take or replace them.
class DirectoryCache {
public:
    std::shared_ptr<const DirectoryPart> find(std::int64_t schema, std::int64_t version) const;
    void keep(std::shared_ptr<const DirectoryPart> part);
    std::shared_ptr<const PatchedMembers> patched() const;
    void keep_patched(std::shared_ptr<const PatchedMembers> patched);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DirectoryPart> part_;
    std::shared_ptr<const PatchedMembers> patched_;
};

// The whole answer text, byte for byte to_json of load_member_directory, reusing the cache's
// part while the version stands still. Without a cache every read builds afresh.
Result<std::string> member_directory_text(db::Connection& conn, DirectoryCache* cache, std::int64_t caller_id,
                                          const OnlineSet& online);

// GET /api/members
boost::asio::awaitable<Response> member_directory(const AppState& state, http::Request& request);

}  // namespace marovale::members
