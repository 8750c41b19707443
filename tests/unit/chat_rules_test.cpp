/*
 * Tests the database-free chat rules: which channel ids resolve, how message text is checked and
 * trimmed, when a message counts as mentioning everyone, and how MentionCursor walks a page of
 * rows. Each test is a table of cases with the expected value or the expected error constant, and
 * each case is named in failure output through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/chat/rules.hpp"

namespace marovale::chat {
namespace {

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// No id means "general". Only the exact bytes of the three ids match: no case folding, no
// trimming, and "news" followed by a NUL (length 5) is refused.
TEST(ChatChannelRule, AcceptsOnlyTheThreeIdsExactly) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string_view> out;  // none: 404
    };
    const Case cases[] = {
        {std::nullopt, "general"}, {"general", "general"}, {"news", "news"},   {"games", "games"},
        {"General", std::nullopt}, {" general", std::nullopt}, {"general ", std::nullopt},
        {"", std::nullopt},        {"lobby", std::nullopt},    {std::string("news\0", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = resolve_text_channel(c.in);
        SCOPED_TRACE(c.in ? "\"" + *c.in + "\"" : "none");
        if (c.out) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value(), *c.out);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), kChannelNotFound);
        }
    }
}

TEST(ChatTextRule, TrimsCountsAndRefusesControls) {
    struct Case {
        std::string name;
        std::string in;
        std::optional<std::string> out;  // none: refused with the 400 text
    };
    // 2000 'ж' are 4000 bytes, and 2000 of the four-byte emoji are 8000 bytes; both pass, so the
    // limit counts code points, not bytes.
    const std::string cyr2000 = repeat("ж", 2000);
    const std::string emoji2000 = repeat("\xF0\x9F\x98\x80", 2000);  // U+1F600, four bytes each
    // Trimming takes White_Space at both ends, including VT, FF, NEL and line breaks. Inside, only
    // tab, LF and CR may remain; any other control refuses the text. U+001C is no White_Space, so
    // it stays at the start and is refused as a control. The text is otherwise kept as sent, with
    // no normalization.
    const std::vector<Case> cases = {
        {"plain", "hi", "hi"},
        {"leading blanks and trailing line feed", "   hi\n", "hi"},
        {"blanks and line breaks only", " \t\r\n \n", std::nullopt},
        {"empty", "", std::nullopt},
        {"2000 Cyrillic letters", cyr2000, cyr2000},
        {"2001 Cyrillic letters", cyr2000 + "ж", std::nullopt},
        {"2000 letters inside white space", "  \n" + cyr2000 + "\t ", cyr2000},
        {"2000 non-BMP characters", emoji2000, emoji2000},
        {"2001 non-BMP characters", emoji2000 + "\xF0\x9F\x98\x80", std::nullopt},
        {"inner tab, line feed, carriage return", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"inner U+0000", std::string("a\0b", 3), std::nullopt},
        {"inner U+001B", "a\x1b[31mb", std::nullopt},
        {"inner U+001F", "a\x1f" "b", std::nullopt},
        {"inner U+007F", "a\x7f" "b", std::nullopt},
        {"inner U+0085", "a\xC2\x85" "b", std::nullopt},
        {"inner U+009F", "a\xC2\x9F" "b", std::nullopt},
        {"inner U+000B", "a\vb", std::nullopt},
        {"inner U+000C", "a\fb", std::nullopt},
        {"U+000B and U+000C at the ends", "\vhi\f", "hi"},
        {"U+0085 at the ends", "\xC2\x85hi\xC2\x85", "hi"},
        {"U+001C at the start is no white space", "\x1chi", std::nullopt},
        {"no-break and ideographic spaces at the ends", "\xC2\xA0hi\xE3\x80\x80", "hi"},
        {"inner no-break space kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"zero-width space is no white space", "\xE2\x80\x8Bhi", "\xE2\x80\x8Bhi"},
        {"byte-order mark is no white space", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},
        {"decomposed form kept as sent", "e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},
        {"line separator at the end trimmed", "hi\xE2\x80\xA8", "hi"},
        {"ill-formed UTF-8", "a\xC3(b", std::nullopt},
        {"lone surrogate encoded", "a\xED\xA0\x80" "b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_message_text(c.in);
        if (c.out) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value(), *c.out);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), kBadText);
        }
    }
}

// The result is a view into the caller's string. The two leading spaces are skipped, and "x", the
// two-byte combining mark and "y" make 4 bytes. sent must outlive any use of the view.
TEST(ChatTextRule, AnswersAViewIntoTheSentBytes) {
    std::string sent = "  x\xCC\x81y  ";
    auto r = check_message_text(sent);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().data(), sent.data() + 2);
    EXPECT_EQ(r.value().size(), 4u);
}

TEST(ChatMentionRule, MarksOnlyTheWordsAfterAFreeAtSign) {
    struct Case {
        std::string text;
        bool marks;
    };
    // A match is "@everyone" or "@всем" in any case. The "@" may follow nothing, a space, a line
    // feed, "-", "(" or an emoji, but not a letter, digit, "_", ".", "/", ":" or another "@". The
    // word must end at a non-word character. Numbers of every kind and accented or mathematical
    // letters are word characters. A failed "@" does not stop the search for a later one.
    const Case cases[] = {
        {"@everyone", true},
        {"hi @всем!", true},
        {"@EVERYONE.", true},
        {"@everyone,", true},
        {"(@всем)", true},
        {"@EveryOne", true},
        {"@ВСЕМ", true},
        {"-@everyone", true},
        {"(@everyone)", true},
        {"line\n@everyone\n", true},
        {"@everyone\xF0\x9F\x98\x80", true},           // an emoji ends the word
        {"\xF0\x9F\x98\x80@everyone", true},           // and does not block the "@"
        {"@x @everyone", true},                        // a failed "@" does not end the search
        {"mail@everyone @всем", true},
        {"a @ @everyone", true},
        {"mail@everyone", false},
        {"a.@everyone", false},
        {"x/@everyone", false},
        {"x:@всем", false},
        {"_@всем", false},
        {"@@everyone", false},
        {"@@всем", false},
        {"@everyone@host", false},
        {"@всем@", false},
        {"@everyoneX", false},
        {"@everyone_1", false},
        {"@everyone_", false},
        {"@everyones", false},
        {"@всеми", false},
        {"@всемогущий", false},
        {"@everyone\xD9\xA3", false},                  // U+0663 ARABIC-INDIC DIGIT THREE is a word char
        {"\xD9\xA3@everyone", false},                  // and blocks the "@" in front
        {"\xE2\x85\xAB@everyone", false},              // U+216B ROMAN NUMERAL TWELVE (letter number)
        {"\xC2\xB2@everyone", false},                  // U+00B2 SUPERSCRIPT TWO (other number)
        {"\xC3\xA9@everyone", false},                  // é
        {"\xF0\x9D\x90\x80@everyone", false},          // U+1D400 MATHEMATICAL BOLD CAPITAL A
        {"@ everyone", false},
        {"everyone", false},
        {"@every one", false},
        {"@", false},
        {"", false},
        {"@evеryone", false},                          // Cyrillic е inside: another word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detect_mention_everyone(c.text), c.marks);
    }
}

// take advances the cursor to every row id it sees. It returns true only when the reader has the
// view right and the author is someone else; a missing author counts as someone else. Example,
// "mixed page": rows 11 (the reader's own), 12 (author 1) and 15 (the reader's own) leave cursor
// 15 and items {12}.
TEST(ChatMentionCursor, MovesPastEveryRowAndTakesOnlyVisibleOthers) {
    struct Row {
        std::int64_t id;
        std::optional<std::int64_t> author;
    };
    struct Case {
        std::string name;
        std::int64_t after;
        std::vector<Row> rows;
        std::int64_t reader;
        bool can_view;
        std::int64_t cursor;
        std::vector<std::int64_t> items;
    };
    const std::vector<Case> cases = {
        {"nothing newer keeps the reader's own after", 5, {}, 2, true, 5, {}},
        {"a negative after comes back as it was", -3, {}, 2, true, -3, {}},
        {"another member's mention", 0, {{7, 1}}, 2, true, 7, {7}},
        {"the reader's own mention moves the cursor only", 0, {{7, 1}}, 1, true, 7, {}},
        {"no view right: cursor moves, never items", 0, {{7, 1}, {9, 3}}, 2, false, 9, {}},
        {"an author-less row counts as another member", 3, {{4, std::nullopt}}, 2, true, 4, {4}},
        {"mixed page", 10, {{11, 2}, {12, 1}, {15, 2}}, 2, true, 15, {12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MentionCursor cursor(c.after);
        std::vector<std::int64_t> items;
        for (const auto& row : c.rows)
            if (cursor.take(row.id, row.author, c.reader, c.can_view)) items.push_back(row.id);
        // With no rows the cursor stays at the starting after, even a negative one.
        EXPECT_EQ(cursor.cursor(), c.cursor);
        EXPECT_EQ(items, c.items);
    }
}

}  // namespace
}  // namespace marovale::chat
