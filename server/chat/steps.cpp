/*
 * Runs the text-chat database steps on a connection the caller already holds: each looks up the
 * caller's effective rights, then runs one cached statement and turns its rows into records. The
 * insert and both history reads share read_message_row, so their column lists must keep one order.
 * The mention feed passes every marked row through MentionCursor, which moves past each row it
 * reads but keeps as items only visible rows by other authors.
 */
#include "server/chat/steps.hpp"

#include <string>

#include "server/chat/rules.hpp"
#include "server/members/rights.hpp"

namespace marovale::chat {
namespace {

// The SELECT gate inserts nothing when a reply target is given but is not a message of the same
// channel; RETURNING then yields no row, which insert_message reports as kReplyTargetMissing. A
// NULL ?4 always passes the gate.
constexpr std::string_view kInsert =
    "INSERT INTO messages (channel, name, text, reply_to, account_id, mention_everyone)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6\n"
    "WHERE ?4 IS NULL OR EXISTS (SELECT 1 FROM messages WHERE id = ?4 AND channel = ?1)\n"
    "RETURNING id, name, text, sent_at, reply_to, mention_everyone";

constexpr std::string_view kHistoryAfter =
    "SELECT id, name, text, sent_at, reply_to, mention_everyone FROM messages WHERE channel = ?1 AND id > ?2 "
    "ORDER BY id LIMIT ?3";

// Takes the newest page by descending id, then reorders it ascending so both history forms answer
// oldest first.
constexpr std::string_view kHistoryNewest =
    "SELECT id, name, text, sent_at, reply_to, mention_everyone FROM (\n"
    "SELECT id, name, text, sent_at, reply_to, mention_everyone FROM messages WHERE channel = ?1 ORDER BY id DESC "
    "LIMIT ?2\n"
    ") ORDER BY id";

// Yields 0 when no message is marked, so a later page asked with that cursor reads from the start.
constexpr std::string_view kMentionNewest = "SELECT COALESCE(MAX(id),0) FROM messages WHERE mention_everyone=1";

constexpr std::string_view kMentionPageSql =
    "SELECT id,channel,name,account_id FROM messages\n"
    "WHERE mention_everyone=1 AND id>?1 ORDER BY id LIMIT ?2";

}  // namespace

// Reads by position, so the SELECT and RETURNING lists above must keep this column order.
Result<records::MessageRecord> read_message_row(const db::Statement& row) {
    // Columns that may not be NULL; reply_to alone may.
    for (int col : {0, 1, 2, 3, 5})
        if (row.column_is_null(col)) return storage_error("messages: NULL in a column that needs a value");
    records::MessageRecord m;
    m.id = row.column_int64(0);
    m.name = std::string(row.column_text(1));
    m.text = std::string(row.column_text(2));
    m.sent_at = row.column_int64(3);
    if (!row.column_is_null(4)) m.reply_to = row.column_int64(4);
    m.mention_everyone = row.column_int64(5) != 0;
    return m;
}

Result<records::MessageRecord> insert_message(db::Connection& conn, std::string_view channel, std::string_view name,
                                              std::string_view text, std::optional<std::int64_t> reply_to,
                                              std::int64_t account_id) {
    auto rights = members::effective_rights(conn, account_id);
    if (!rights) return rights.error();
    // Both rights are needed to post, and the text is not inspected when either is missing.
    if (!rights->view_channels || !rights->send_messages) return kCannotPost;
    // The text is only looked at for authors who may mention everyone.
    bool marked = rights->mention_everyone && detect_mention_everyone(text);

    auto stmt = conn.cached(kInsert);
    if (!stmt) return stmt.error();
    stmt->bind(1, channel).bind(2, name).bind(3, text);
    if (reply_to) stmt->bind(4, *reply_to);
    else stmt->bind_null(4);
    stmt->bind(5, account_id).bind(6, marked ? 1 : 0);
    auto row = stmt->step();
    if (!row) return row.error();
    // A finished step with no row means the reply gate rejected the insert.
    if (!*row) return kReplyTargetMissing;
    auto record = read_message_row(*stmt);
    // The statement's own transaction commits when it runs to its end; only a finished
    // commit may be answered as stored.
    auto done = stmt->run();
    if (!done) return done.error();
    return record;
}

Result<History> query_channel_history(db::Connection& conn, std::int64_t reader, std::string_view channel,
                                      std::optional<std::int64_t> after) {
    auto rights = members::effective_rights(conn, reader);
    if (!rights) return rights.error();
    History history;
    // Without view_channels the answer is an empty history with may_read false, and no statement
    // runs.
    if (!rights->view_channels) return history;
    history.may_read = true;

    auto stmt = conn.cached(after ? kHistoryAfter : kHistoryNewest);
    if (!stmt) return stmt.error();
    stmt->bind(1, channel);
    // The two statements number their parameters differently: the page size is ?3 after a cursor
    // and ?2 for the newest page.
    if (after) stmt->bind(2, *after).bind(3, kHistoryPage);
    else stmt->bind(2, kHistoryPage);
    history.messages.reserve(static_cast<std::size_t>(kHistoryPage));
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) break;
        auto record = read_message_row(*stmt);
        if (!record) return record.error();
        history.messages.push_back(std::move(record).value());
    }
    return history;
}

Result<records::MentionPage> query_mentions(db::Connection& conn, std::int64_t reader,
                                            std::optional<std::int64_t> after) {
    auto rights = members::effective_rights(conn, reader);
    if (!rights) return rights.error();
    records::MentionPage page;

    // Without a cursor no items come back, only the newest marked id, so the feed begins at the
    // moment of the call.
    if (!after) {
        auto stmt = conn.cached(kMentionNewest);
        if (!stmt) return stmt.error();
        auto row = stmt->step();
        if (!row) return row.error();
        if (*row) page.cursor = stmt->column_int64(0);
        return page;
    }

    MentionCursor cursor(*after);
    auto stmt = conn.cached(kMentionPageSql);
    if (!stmt) return stmt.error();
    stmt->bind(1, *after).bind(2, kMentionPage);
    for (;;) {
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) break;
        // account_id alone may be NULL; a row without an author is never the reader's own, so it
        // becomes an item whenever the reader may view channels.
        for (int col : {0, 1, 2})
            if (stmt->column_is_null(col)) return storage_error("messages: NULL in a column that needs a value");
        std::optional<std::int64_t> author;
        if (!stmt->column_is_null(3)) author = stmt->column_int64(3);
        std::int64_t id = stmt->column_int64(0);
        if (cursor.take(id, author, reader, rights->view_channels))
            page.items.push_back({id, std::string(stmt->column_text(1)), std::string(stmt->column_text(2))});
    }
    // The cursor ends on the last row scanned, visible or not, or stays at after on an empty page.
    // Example: after 10 with rows 11, 12 and 15, where 15 is the reader's own, gives items 11 and
    // 12 and cursor 15.
    page.cursor = cursor.cursor();
    return page;
}

}  // namespace marovale::chat
