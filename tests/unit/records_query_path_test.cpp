// Query strings and path parameters: decoding, key matching, the decimal rules and the
// exact refusal texts.

#include <gtest/gtest.h>

#include <string>

#include "server/records/decimal.hpp"
#include "server/records/reading.hpp"

namespace marovale::records {
namespace {

// Every query refusal in this file has status 400 and starts with this prefix.
constexpr std::string_view kPrefix = "Failed to deserialize query string: ";
// Bytes put in place of each invalid or cut-short percent-decoded UTF-8 sequence. The table
// expects one for %E2%82 before x, two for %C0%AF and three for %ED%A0%80.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// An empty refusal means the query must read and leave after and channel equal to the expected
// values.
struct HistoryCase {
    std::string_view target;
    std::optional<std::int64_t> after;
    std::optional<std::string> channel;
    std::string_view refusal;  // after the prefix; empty when read
};

class HistoryQueries : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryQueries, Read) {
    const HistoryCase& c = GetParam();
    HistoryQuery q;
    const auto refusal = read_query(c.target, q);
    if (!c.refusal.empty()) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal, (Refusal{400, std::string(kPrefix) + std::string(c.refusal)}));
        return;
    }
    ASSERT_FALSE(refusal) << refusal->text;
    EXPECT_EQ(q.after, c.after);
    EXPECT_EQ(q.channel, c.channel);
}

// Made a std::string so that table rows can join copies with +, which std::string_view does not
// support.
const std::string fffd(kReplacement);

// Rows show the decoding rules. '+' becomes a space, and a malformed or unfinished percent escape
// is kept as written. A bare key reads as an empty value, and keys are decoded before being
// matched case-sensitively. Unknown keys are ignored even when repeated, while a known key seen
// twice is refused even with an equal value. Because '+' decodes to a space, after=+5 reads " 5"
// and is refused, whereas %2B5 reads "+5" and gives 5. A second '?' stays part of the value.
// Faults are reported in reading order: after=x&after=1 reports the bad digit, not the duplicate.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryQueries,
    ::testing::Values(
        HistoryCase{"/api/messages", {}, {}, ""},
        HistoryCase{"/api/messages?", {}, {}, ""},
        HistoryCase{"/api/messages?channel=news&after=10", 10, "news", ""},
        HistoryCase{"/api/messages?after=10&channel=news", 10, "news", ""},
        HistoryCase{"/api/messages?channel=", {}, "", ""},
        HistoryCase{"/api/messages?channel", {}, "", ""},
        HistoryCase{"/api/messages?channel=gen%65ral", {}, "general", ""},
        HistoryCase{"/api/messages?channel=a+b", {}, "a b", ""},
        HistoryCase{"/api/messages?channel=a%2Bb%2bc", {}, "a+b+c", ""},
        HistoryCase{"/api/messages?channel=100%", {}, "100%", ""},
        HistoryCase{"/api/messages?channel=%zz%4", {}, "%zz%4", ""},
        HistoryCase{"/api/messages?channel=a=b", {}, "a=b", ""},
        HistoryCase{"/api/messages?channel=%D0%B6", {}, "ж", ""},
        HistoryCase{"/api/messages?channel=%FF", {}, fffd, ""},
        HistoryCase{"/api/messages?channel=%E2%82x", {}, fffd + "x", ""},
        HistoryCase{"/api/messages?channel=%C0%AF", {}, fffd + fffd, ""},
        HistoryCase{"/api/messages?channel=%ED%A0%80", {}, fffd + fffd + fffd, ""},
        HistoryCase{"/api/messages?channel=%F0%9F%98", {}, fffd, ""},
        HistoryCase{"/api/messages?after=-5", -5, {}, ""},
        HistoryCase{"/api/messages?after=%2B5", 5, {}, ""},
        HistoryCase{"/api/messages?after=-0", 0, {}, ""},
        HistoryCase{"/api/messages?after=007", 7, {}, ""},
        HistoryCase{"/api/messages?%61fter=5", 5, {}, ""},
        HistoryCase{"/api/messages?AFTER=5", {}, {}, ""},
        HistoryCase{"/api/messages?&&after=5&", 5, {}, ""},
        HistoryCase{"/api/messages?foo&after=3&foo=1&foo&choose=x", 3, {}, ""},
        HistoryCase{"/api/messages?after=9223372036854775807", INT64_MAX, {}, ""},
        HistoryCase{"/api/messages?after=-9223372036854775808", INT64_MIN, {}, ""},
        HistoryCase{"/api/messages?channel=general&channel=news", {}, {}, "duplicate field `channel`"},
        HistoryCase{"/api/messages?channel=a&channel=a", {}, {}, "duplicate field `channel`"},
        HistoryCase{"/api/messages?after=1&after=2", {}, {}, "duplicate field `after`"},
        HistoryCase{"/api/messages?after=1&%61fter=x", {}, {}, "duplicate field `after`"},
        HistoryCase{"/api/messages?after=x&after=1", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=abc", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=", {}, {}, "after: cannot parse integer from empty string"},
        HistoryCase{"/api/messages?after", {}, {}, "after: cannot parse integer from empty string"},
        HistoryCase{"/api/messages?after=+5", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=-", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=%2B", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=1%20", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=1_000", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=--1", {}, {}, "after: invalid digit found in string"},
        HistoryCase{"/api/messages?after=9223372036854775808", {}, {},
                    "after: number too large to fit in target type"},
        HistoryCase{"/api/messages?after=-9223372036854775809", {}, {},
                    "after: number too small to fit in target type"},
        HistoryCase{"/api/messages?after=99999999999999999999x", {}, {},
                    "after: number too large to fit in target type"},
        HistoryCase{"/api/messages?after=5?x=1", {}, {}, "after: invalid digit found in string"}));

// A MentionQuery reads only after, so a channel key in the query is ignored.
TEST(MentionQuery, OnlyItsOwnKey) {
    MentionQuery q;
    ASSERT_FALSE(read_query("/api/mentions?channel=news", q));
    EXPECT_FALSE(q.after);
    ASSERT_FALSE(read_query("/api/mentions?after=9223372036854775807", q));
    EXPECT_EQ(q.after, INT64_MAX);
    EXPECT_EQ(read_query("/api/mentions?after=9223372036854775808", q),
              (Refusal{400, "Failed to deserialize query string: after: number too large to fit in target type"}));
    EXPECT_EQ(read_query("/api/mentions?after=4&after=4", q),
              (Refusal{400, "Failed to deserialize query string: duplicate field `after`"}));
}

// For the 8-bit choose, a leading '+' is allowed only when it arrives as %2B, and any '-' is
// refused, even on 0. Overflow is seen digit by digit: 300x passes 255 at its third digit before
// reaching the x, while 3x00 hits the x first.
TEST(IndexQuery, EightBitRules) {
    struct Case {
        std::string_view target;
        std::optional<std::uint8_t> choose;
        std::string_view refusal;
    };
    const Case cases[] = {
        {"/", {}, ""},
        {"/?choose=1", 1, ""},
        {"/?choose=01", 1, ""},
        {"/?choose=%2B1", 1, ""},
        {"/?choose=0", 0, ""},
        {"/?choose=255", 255, ""},
        {"/?Choose=1", {}, ""},
        {"/?foo=bar", {}, ""},
        {"/?choose=+1", {}, "choose: invalid digit found in string"},
        {"/?choose=-1", {}, "choose: invalid digit found in string"},
        {"/?choose=-0", {}, "choose: invalid digit found in string"},
        {"/?choose=-", {}, "choose: invalid digit found in string"},
        {"/?choose=256", {}, "choose: number too large to fit in target type"},
        {"/?choose=2560", {}, "choose: number too large to fit in target type"},
        {"/?choose=300x", {}, "choose: number too large to fit in target type"},
        {"/?choose=3x00", {}, "choose: invalid digit found in string"},
        {"/?choose=", {}, "choose: cannot parse integer from empty string"},
        {"/?choose=1&choose=1", {}, "duplicate field `choose`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target));
        IndexQuery q;
        const auto refusal = read_query(c.target, q);
        if (c.refusal.empty()) {
            ASSERT_FALSE(refusal) << refusal->text;
            EXPECT_EQ(q.choose, c.choose);
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(*refusal, (Refusal{400, std::string(kPrefix) + std::string(c.refusal)}));
        }
    }
}

// Problems are found scanning left to right: the first non-digit or the first overflow decides.
// Leading zeros are unlimited, and a lone sign has no digits, so it counts as an invalid digit.
TEST(Decimal, FirstProblemFromTheLeftDecides) {
    std::int64_t n = 0;
    EXPECT_EQ(parse_decimal("", n), "cannot parse integer from empty string");
    EXPECT_EQ(parse_decimal("+", n), "invalid digit found in string");
    EXPECT_EQ(parse_decimal("92233720368547758070x", n), "number too large to fit in target type");
    EXPECT_EQ(parse_decimal("-92233720368547758080x", n), "number too small to fit in target type");
    EXPECT_EQ(parse_decimal("9x223372036854775808", n), "invalid digit found in string");
    EXPECT_FALSE(parse_decimal("-9223372036854775808", n));
    EXPECT_EQ(n, INT64_MIN);
    EXPECT_FALSE(parse_decimal("+0000000000000000000000009", n));
    EXPECT_EQ(n, 9);
}

// In path parameters '+' stays literal, so 1+1 is refused, while %2B and %2b decode to a sign. The
// refusal quotes the text after decoding, as in `1 ` for 1%20. Invalid UTF-8 after decoding is
// refused with the parameter's name instead.
TEST(PathParam, Integers) {
    struct Case {
        std::string_view raw;
        std::optional<std::int64_t> value;
        std::string_view refusal;
    };
    const Case cases[] = {
        {"5", 5, ""},
        {"+7", 7, ""},
        {"%2B7", 7, ""},
        {"%2b7", 7, ""},
        {"-7", -7, ""},
        {"%35", 5, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"abc", {}, "Invalid URL: Cannot parse `abc` to a `i64`"},
        {"9223372036854775808", {}, "Invalid URL: Cannot parse `9223372036854775808` to a `i64`"},
        {"1%20", {}, "Invalid URL: Cannot parse `1 ` to a `i64`"},
        {"%41", {}, "Invalid URL: Cannot parse `A` to a `i64`"},
        {"1+1", {}, "Invalid URL: Cannot parse `1+1` to a `i64`"},
        {"%", {}, "Invalid URL: Cannot parse `%` to a `i64`"},
        {"%FF", {}, "Invalid URL: Invalid UTF-8 in `id`"},
        {"%C3", {}, "Invalid URL: Invalid UTF-8 in `id`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.raw));
        std::int64_t value = 0;
        const auto refusal = read_path_param(c.raw, "id", value);
        if (c.refusal.empty()) {
            ASSERT_FALSE(refusal) << refusal->text;
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(refusal, (Refusal{400, std::string(c.refusal)}));
        }
    }
}

// Text parameters keep invalid escapes as written and may contain a NUL. Only an incomplete UTF-8
// sequence is refused, and the refusal names the given parameter.
TEST(PathParam, Texts) {
    std::string value;
    ASSERT_FALSE(read_path_param("lobby", "id", value));
    EXPECT_EQ(value, "lobby");
    ASSERT_FALSE(read_path_param("a%20b+c", "id", value));
    EXPECT_EQ(value, "a b+c");
    ASSERT_FALSE(read_path_param("%E2%82%AC%zz", "id", value));
    EXPECT_EQ(value, "€%zz");
    ASSERT_FALSE(read_path_param("a%00b", "id", value));
    EXPECT_EQ(value, std::string("a\0b", 3));
    EXPECT_EQ(read_path_param("%E2%82", "channel", value), (Refusal{400, "Invalid URL: Invalid UTF-8 in `channel`"}));
}

}  // namespace
}  // namespace marovale::records
