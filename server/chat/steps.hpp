#pragma once
// The database steps of text chat. Each runs under one hold of the Database lock: the
// rights lookup and the insert or query see one state of the table, and since every insert
// commits before the lock is let go, ids become visible in increasing order.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/records/response_records.hpp"

namespace marovale::chat {

// One row of id, name, text, sent_at, reply_to, mention_everyone.
Result<records::MessageRecord> read_message_row(const db::Statement& row);

// Stores a message whose channel and text already passed their rules.
Result<records::MessageRecord> insert_message(db::Connection& conn, std::string_view channel, std::string_view name,
                                              std::string_view text, std::optional<std::int64_t> reply_to,
                                              std::int64_t account_id);

struct History {
    bool may_read = false;  // false: the reader lacks view_channels, nothing was queried
    std::vector<records::MessageRecord> messages;  // ascending ids
};

// With after: the oldest page newer than it; without: the newest page. Oldest first.
Result<History> query_channel_history(db::Connection& conn, std::int64_t reader, std::string_view channel,
                                      std::optional<std::int64_t> after);

// Without after: the newest marked id as the cursor, no items. With after: the next page
// of marked messages, each moving the cursor, those the reader may see as items.
Result<records::MentionPage> query_mentions(db::Connection& conn, std::int64_t reader,
                                            std::optional<std::int64_t> after);

}  // namespace marovale::chat
