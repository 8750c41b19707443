#include "server/members/directory.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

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

// The stamp the cached part is judged by; none when the version row cannot be read, and
// then nothing is kept.
struct Stamp {
    std::int64_t schema = 0;
    std::int64_t version = 0;
};

std::optional<Stamp> read_stamp(db::Connection& conn) {
    Stamp stamp;
    auto schema = conn.cached("PRAGMA schema_version");
    if (!schema) return std::nullopt;
    auto row = schema->step();
    if (!row || !*row) return std::nullopt;
    stamp.schema = schema->column_int64(0);
    auto version = conn.cached("SELECT version FROM member_directory_version WHERE id=1");
    if (!version) return std::nullopt;
    row = version->step();
    if (!row || !*row) return std::nullopt;
    stamp.version = version->column_int64(0);
    return stamp;
}

// Every member item is written by the record writer itself; only the place of its online
// flag is remembered. A name is a quoted, escaped text, so this key cannot occur inside one.
constexpr std::string_view kOnlineKey = ",\"online\":";
constexpr std::string_view kOnlineFalse = ",\"online\":false";

Result<std::shared_ptr<const DirectoryPart>> build_part(db::Connection& conn, const Stamp& stamp) {
    auto part = std::make_shared<DirectoryPart>();
    part->schema = stamp.schema;
    part->version = stamp.version;
    std::vector<records::Role> roles;
    if (auto r = load_roles(conn, roles); !r) return r.error();
    part->roles = records::to_json(roles);
    std::vector<records::DirectoryMember> members;
    if (auto r = load_members(conn, OnlineSet{}, members); !r) return r.error();
    part->online_at.reserve(members.size());
    for (const auto& member : members) {
        if (!part->members.empty()) part->members.push_back(',');
        std::string item = records::to_json(member);
        const auto at = item.find(kOnlineFalse);
        if (at == std::string::npos) return storage_error("a directory member was written without its online flag");
        part->online_at.emplace_back(member.id, part->members.size() + at + kOnlineKey.size());
        part->members += item;
    }
    part->by_id.resize(part->online_at.size());
    for (std::uint32_t i = 0; i < part->by_id.size(); ++i) part->by_id[i] = i;
    std::sort(part->by_id.begin(), part->by_id.end(),
              [&at = part->online_at](std::uint32_t a, std::uint32_t b) { return at[a].first < at[b].first; });
    return std::shared_ptr<const DirectoryPart>(std::move(part));
}

// The owner and the caller's rights: read fresh for every answer, kept part or not.
Result<records::MemberDirectory> directory_head(db::Connection& conn, std::int64_t caller_id) {
    records::MemberDirectory directory;
    auto owner = server_owner_id(conn);
    if (!owner) return owner.error();
    directory.owner_id = *owner;
    auto rights = effective_rights(conn, caller_id);
    if (!rights) return rights.error();
    directory.rights = *rights;
    return directory;
}

std::shared_ptr<const PatchedMembers> patch_online(std::shared_ptr<const DirectoryPart> part,
                                                   const OnlineSet& online) {
    auto patched = std::make_shared<PatchedMembers>();
    patched->online = online.ids();
    // Both sides ascending by id: one walk marks who is online, no search per member.
    std::vector<char> is_online(part->online_at.size(), 0);
    const auto& ids = online.ids();
    for (std::size_t i = 0, j = 0; i < part->by_id.size() && j < ids.size();) {
        const std::int64_t id = part->online_at[part->by_id[i]].first;
        if (id < ids[j]) {
            ++i;
        } else if (ids[j] < id) {
            ++j;
        } else {
            is_online[part->by_id[i++]] = 1;
            ++j;
        }
    }
    std::string& out = patched->members;
    out.reserve(part->members.size() + online.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < part->online_at.size(); ++i) {
        const std::size_t at = part->online_at[i].second;
        out.append(part->members, from, at - from);
        out.append(is_online[i] ? "true" : "false");
        from = at + std::string_view("false").size();
    }
    out.append(part->members, from);
    patched->part = std::move(part);
    return patched;
}

}  // namespace

Result<records::MemberDirectory> load_member_directory(db::Connection& conn, std::int64_t caller_id,
                                                       const OnlineSet& online) {
    auto head = directory_head(conn, caller_id);
    if (!head) return head.error();
    records::MemberDirectory directory = std::move(*head);
    if (auto r = load_roles(conn, directory.roles); !r) return r.error();
    if (auto r = load_members(conn, online, directory.members); !r) return r.error();
    return directory;
}

std::shared_ptr<const DirectoryPart> DirectoryCache::find(std::int64_t schema, std::int64_t version) const {
    std::lock_guard lock(mutex_);
    if (part_ && part_->schema == schema && part_->version == version) return part_;
    return nullptr;
}

void DirectoryCache::keep(std::shared_ptr<const DirectoryPart> part) {
    std::lock_guard lock(mutex_);
    part_ = std::move(part);
    // A patch of a part no longer kept would only hold its memory.
    if (patched_ && patched_->part != part_) patched_.reset();
}

std::shared_ptr<const PatchedMembers> DirectoryCache::patched() const {
    std::lock_guard lock(mutex_);
    return patched_;
}

void DirectoryCache::keep_patched(std::shared_ptr<const PatchedMembers> patched) {
    std::lock_guard lock(mutex_);
    if (patched && patched->part != part_) return;
    patched_ = std::move(patched);
}

Result<std::string> member_directory_text(db::Connection& conn, DirectoryCache* cache, std::int64_t caller_id,
                                          const OnlineSet& online) {
    // The same reads in the same order as load_member_directory, so a failing one fails alike.
    auto head = directory_head(conn, caller_id);
    if (!head) return head.error();
    records::MemberDirectory frame_record = std::move(*head);

    // Read before the rows: a write from another process landing between the two (on the
    // writer, which reads outside a transaction) leaves the part newer than its stamp, never older.
    const auto stamp = read_stamp(conn);
    std::shared_ptr<const DirectoryPart> part;
    if (cache && stamp) part = cache->find(stamp->schema, stamp->version);
    // A version row that comes back later may come back with the kept part's number.
    if (cache && !stamp) cache->keep(nullptr);
    if (!part) {
        auto built = build_part(conn, stamp.value_or(Stamp{}));
        if (!built) return built.error();
        part = std::move(*built);
        if (cache && stamp) cache->keep(part);
    }

    // The frame is written by the record writer with both lists empty; the lists go in their places.
    const std::string frame = records::to_json(frame_record);
    constexpr std::string_view kMembers = "\"members\":[";
    constexpr std::string_view kRoles = "\"roles\":";
    const auto members_at = frame.find(std::string(kMembers) + "]");
    const auto roles_at = frame.find(std::string(kRoles) + "[]", members_at);
    if (members_at == std::string::npos || roles_at == std::string::npos)
        return storage_error("the directory frame has no place for its lists");

    // Compared whole, not by a counter: equal sets give equal text, whoever built them.
    std::shared_ptr<const PatchedMembers> patched = cache ? cache->patched() : nullptr;
    if (!patched || patched->part != part || patched->online != online.ids()) {
        patched = patch_online(part, online);
        if (cache) cache->keep_patched(patched);
    }

    std::string out;
    out.reserve(frame.size() + patched->members.size() + part->roles.size());
    out.append(frame, 0, members_at + kMembers.size());
    out.append(patched->members);
    const auto after_members = members_at + kMembers.size();
    out.append(frame, after_members, roles_at + kRoles.size() - after_members);
    out.append(part->roles);
    out.append(frame, roles_at + kRoles.size() + 2);
    return out;
}

boost::asio::awaitable<Response> member_directory(const AppState& state, http::Request& request) {
    auto caller = co_await require_account(state, request);
    if (!caller) co_return json_error_response(caller.error());
    // After the stamp, so the caller is always online in its own answer; and before the
    // step, so the Presence lock is never held with the Database lock.
    OnlineSet online = online_members(*state.presence);
    // Named before the co_await: g++ 12 would copy a temporary lambda bit for bit.
    auto step = [id = caller->id, online = std::move(online), cache = state.directory](db::Connection& conn) {
        return member_directory_text(conn, cache.get(), id, online);
    };
    auto text = co_await run_read_task(state.db, std::move(step), db::ReadLane::bulk);
    if (!text) co_return json_error_response(text.error());
    co_return http::json_response(200, std::move(*text));
}

}  // namespace marovale::members
