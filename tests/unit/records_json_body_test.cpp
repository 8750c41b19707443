// Reading JSON request bodies: refusal status and text for each fault, precedence of the
// checks, the array form, and the values that reach a handler.

#include <gtest/gtest.h>

#include <string>

#include "records_body_cases.hpp"

namespace marovale::records {
namespace {

using testing::body_cases;
using testing::BodyCase;
using testing::Kind;
using testing::read_as;
using testing::read_body_as;

// Tests choose the prefix from the row's status and then expect the row's text after it: the
// syntax prefix for 400 refusals and the data prefix for 422 refusals.
constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDataPrefix = "Failed to deserialize the JSON body into the target type: ";

class BodyCases : public ::testing::TestWithParam<BodyCase> {};

// Checks the whole refusal: status first, then the full text with its prefix. A status of 0
// demands no refusal at all.
TEST_P(BodyCases, AnswersExactly) {
    const BodyCase& c = GetParam();
    const auto refusal = read_body_as(c.kind, c.body);
    if (c.status == 0) {
        // gtest evaluates the streamed message only when the check fails, and it fails only if
        // refusal holds a value. The dereference is therefore never done on an empty optional.
        EXPECT_FALSE(refusal) << refusal->status << " " << refusal->text;
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, c.status);
    // Any nonzero status other than 422 is matched against the syntax prefix, so a row expecting
    // any other status would be checked against that wording.
    const std::string_view prefix = c.status == 422 ? kDataPrefix : kSyntaxPrefix;
    EXPECT_EQ(refusal->text, std::string(prefix) + std::string(c.text));
}

// Each generated test is named after its row's name field, which is why row names must be unique
// and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Table, BodyCases, ::testing::ValuesIn(body_cases),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Builds the same input that read_body_as uses, but lets a test pass its own typed record so it
// can inspect the values that were read.
BodyInput json(std::string_view body) { return BodyInput{"application/json", BodyState::complete, {}, body}; }

// The accepted headers show that type and subtype are matched without regard to case, that any
// application/…+json subtype is accepted, and that parameters after a semicolon are allowed, even
// an empty one. A header is refused when it is absent or empty, has surrounding spaces, or has a
// parameter without '='. It is also refused for an empty parameter between two semicolons, or for
// control bytes or high bytes anywhere in it.
TEST(JsonBody, ContentTypeIsCheckedFirst) {
    struct Case {
        std::optional<std::string_view> header;
        bool accepted;
    };
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {"Application/JSON", true},
        {"application/problem+json", true},
        {"APPLICATION/VND.API+JSON; q=1", true},
        {"application/json;", true},
        {std::nullopt, false},
        {"", false},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/json+xml", false},
        {"application/+json", false},
        {"application", false},
        {"application/", false},
        {"/json", false},
        {"application/json ", false},
        {" application/json", false},
        {"application/json; charset", false},
        {"application/json;;", false},
        {"application/json; charset=\xc3\xa9", false},
        {"application/json\x01", false},
        {"application/json\t", false},
    };
    for (const Case& c : cases) {
        Draft draft;
        const auto refusal = read_json_body(BodyInput{c.header, BodyState::complete, {}, R"({"text":"hi"})"}, draft);
        // Placed before the checks so that every assertion failure in this pass of the loop
        // reports which header was tested.
        SCOPED_TRACE(c.header ? std::string(*c.header) : "(absent)");
        if (c.accepted) {
            EXPECT_FALSE(refusal);
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(*refusal, (Refusal{415, "Expected request with `Content-Type: application/json`"}));
        }
    }
}

// Fixes the order of checks: content type first (415 beats an oversized body), then body size and
// buffering failure, then the JSON itself. A failed buffering carries its own reason text into a
// 400 refusal.
TEST(JsonBody, SizeAndReceivingFailuresComeBeforeTheJson) {
    Draft draft;
    EXPECT_EQ(read_json_body(BodyInput{"application/json", BodyState::over_limit, {}, {}}, draft),
              (Refusal{413, "Failed to buffer the request body: length limit exceeded"}));
    EXPECT_EQ(read_json_body(BodyInput{"text/plain", BodyState::over_limit, {}, {}}, draft),
              (Refusal{415, "Expected request with `Content-Type: application/json`"}));
    EXPECT_EQ(read_json_body(BodyInput{"application/json", BodyState::failed, "connection reset", {}}, draft),
              (Refusal{400, "Failed to buffer the request body: connection reset"}));
    // a wrong content type wins even over a body that is no JSON at all
    EXPECT_EQ(read_json_body(BodyInput{"text/json", BodyState::complete, {}, "{"}, draft)->status, 415);
}

// The same Draft is reused for both reads. The second read shows that null sets the optionals back
// to nullopt instead of keeping 42 and "news" from the first read.
TEST(JsonBody, DraftValues) {
    Draft d;
    ASSERT_FALSE(read_json_body(json(R"({"reply_to":42,"channel":"news","text":"привет"})"), d));
    EXPECT_EQ(d.text, "привет");
    EXPECT_EQ(d.channel, "news");
    EXPECT_EQ(d.reply_to, 42);

    ASSERT_FALSE(read_json_body(json(R"({"text":"hi","channel":null,"reply_to":null})"), d));
    EXPECT_EQ(d.text, "hi");
    EXPECT_EQ(d.channel, std::nullopt);
    EXPECT_EQ(d.reply_to, std::nullopt);
}

// In array form the elements fill the fields in declaration order: text, channel, then reply_to.
// Whitespace around array tokens is allowed.
TEST(JsonBody, ArrayFormReadsTheSameRecord) {
    Draft a, b;
    ASSERT_FALSE(read_json_body(json(R"(["hi",null,7])"), a));
    ASSERT_FALSE(read_json_body(json(R"({"text":"hi","reply_to":7})"), b));
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.reply_to, b.reply_to);

    Credentials c;
    ASSERT_FALSE(read_json_body(json(R"( [ "ann" , "secret" ] )"), c));
    EXPECT_EQ(c.name, "ann");
    EXPECT_EQ(c.password, "secret");
}

TEST(JsonBody, TextsAreUnescapedExactly) {
    Draft d;
    // \u0000 becomes a real NUL byte inside the text; a surrogate pair one character
    ASSERT_FALSE(read_json_body(json(R"({"text":"a\u0000b\ud83d\ude00\"\\\/\b\f\n\r\t"})"), d));
    // The explicit length is needed because the literal holds a NUL, where a plain conversion
    // would stop. The 15 bytes are a, NUL and b (3), four bytes for the pair, and eight one-byte
    // escapes.
    EXPECT_EQ(d.text, std::string("a\0b\xF0\x9F\x98\x80\"\\/\b\f\n\r\t", 15));
    EXPECT_EQ(d.text.size(), 15u);

    // raw non-ASCII, U+007F and C1 characters pass as they are
    ASSERT_FALSE(read_json_body(json("{\"text\":\"\x7f\xc2\x80\xf0\x9f\x98\x80\"}"), d));
    EXPECT_EQ(d.text, "\x7f\xc2\x80\xf0\x9f\x98\x80");
}

TEST(JsonBody, KeysMatchAfterUnescapingAndByCase) {
    Draft d;
    ASSERT_FALSE(read_json_body(json(R"({"t\u0065xt":"a"})"), d));
    EXPECT_EQ(d.text, "a");
    // "Text" is another key: skipped, so text is missing
    const auto refusal = read_json_body(json(R"({"Text":"a"})"), d);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, std::string(kDataPrefix) + "missing field `text` at line 1 column 13");
}

// -0 reads as 0, and the single-element array form fills target.
TEST(JsonBody, IntegersAtTheEdges) {
    RoleCopy copy;
    ASSERT_FALSE(read_json_body(json(R"({"target":-9223372036854775808})"), copy));
    EXPECT_EQ(copy.target, INT64_MIN);
    ASSERT_FALSE(read_json_body(json(R"({"target":9223372036854775807})"), copy));
    EXPECT_EQ(copy.target, INT64_MAX);
    ASSERT_FALSE(read_json_body(json(R"({"target":-0})"), copy));
    EXPECT_EQ(copy.target, 0);
    ASSERT_FALSE(read_json_body(json(R"([0])"), copy));
    EXPECT_EQ(copy.target, 0);
}

// Every Move field is optional, so an empty object reads. The same m is reused, and the null
// fields come back empty after the second read.
TEST(JsonBody, MoveWithoutFieldsIsValid) {
    Move m;
    ASSERT_FALSE(read_json_body(json("{}"), m));
    EXPECT_FALSE(m.member_id || m.from || m.channel);
    ASSERT_FALSE(read_json_body(json(R"({"member_id":null,"from":"lobby","channel":null})"), m));
    EXPECT_EQ(m.from, "lobby");
    EXPECT_FALSE(m.member_id || m.channel);
}

// An empty name is accepted, and a non-null icon string is kept byte for byte.
TEST(JsonBody, ServerProfileIconNullIsNone) {
    ServerProfile p;
    ASSERT_FALSE(read_json_body(json(R"({"name":"Server","icon":null})"), p));
    EXPECT_EQ(p.name, "Server");
    EXPECT_FALSE(p.icon);
    ASSERT_FALSE(read_json_body(json(R"({"name":"","icon":"data:image/png;base64,AA=="})"), p));
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.icon, "data:image/png;base64,AA==");
}

// Roles keep their order and repeats. `[[]]` is the array form whose only element is an empty
// roles list.
TEST(JsonBody, AssignmentsKeepOrderAndDuplicates) {
    Assignments a;
    ASSERT_FALSE(read_json_body(json(R"({"roles":[0,0,5,-3]})"), a));
    EXPECT_EQ(a.roles, (std::vector<std::int64_t>{0, 0, 5, -3}));
    ASSERT_FALSE(read_json_body(json(R"([[]])"), a));
    EXPECT_TRUE(a.roles.empty());
}

// An absent or null config leaves the optional empty, while `{}` yields default_role_config, whose
// hoist is true. A partial rights object sets only the named flags and skips unknown keys such as
// "other". The other config fields keep their defaults.
TEST(JsonBody, RoleDraftSettings) {
    RoleDraft r;
    ASSERT_FALSE(read_json_body(json(R"({"name":"Mods","color":"#ff0000"})"), r));
    EXPECT_FALSE(r.id);
    EXPECT_FALSE(r.config);

    ASSERT_FALSE(read_json_body(json(R"({"id":null,"name":"Mods","color":"#ff0000","config":null})"), r));
    EXPECT_FALSE(r.config);

    ASSERT_FALSE(read_json_body(json(R"({"id":4,"name":"Mods","color":"#ff0000","config":{}})"), r));
    EXPECT_EQ(r.id, 4);
    ASSERT_TRUE(r.config);
    EXPECT_EQ(*r.config, default_role_config());
    EXPECT_TRUE(r.config->hoist);

    ASSERT_FALSE(read_json_body(json(R"({"name":"a","color":"b","config":{"rights":{"stream":true,"other":1}}})"), r));
    ASSERT_TRUE(r.config);
    Rights only_stream;
    only_stream.stream = true;
    EXPECT_EQ(r.config->rights, only_stream);
    EXPECT_TRUE(r.config->hoist);
    EXPECT_EQ(r.config->style, RoleStyle::solid);

    ASSERT_FALSE(read_json_body(
        json(R"({"name":"a","color":"b","config":{"style":{"holographic":null},"icon":"x","hoist":false,)"
             R"("secondary":"#000000","rights":[true,false,true]}})"),
        r));
    ASSERT_TRUE(r.config);
    EXPECT_EQ(r.config->style, RoleStyle::holographic);
    EXPECT_EQ(r.config->icon, "x");
    EXPECT_FALSE(r.config->hoist);
    EXPECT_EQ(r.config->secondary, "#000000");
    EXPECT_TRUE(r.config->rights.view_channels);
    EXPECT_FALSE(r.config->rights.send_messages);
    EXPECT_TRUE(r.config->rights.mention_everyone);
    EXPECT_FALSE(r.config->rights.move_members);

    // In array form, config is read positionally as style then secondary. The fields it leaves out
    // keep their defaults, so hoist stays true.
    ASSERT_FALSE(read_json_body(json(R"([7,"a","b",["gradient","#111111"]])"), r));
    EXPECT_EQ(r.id, 7);
    ASSERT_TRUE(r.config);
    EXPECT_EQ(r.config->style, RoleStyle::gradient);
    EXPECT_EQ(r.config->secondary, "#111111");
    EXPECT_TRUE(r.config->hoist);
}

// {"x":[[[...]]],"text":"a"} with the given number of brackets inside the top-level object.
std::string nested_skip(std::size_t brackets) {
    // For example, nested_skip(2) gives `{"x":[[]],"text":"a"}`.
    return "{\"x\":" + std::string(brackets, '[') + std::string(brackets, ']') + ",\"text\":\"a\"}";
}

// Skipped values count against the nesting budget. In the refused case the column is 132: the 5
// bytes of `{"x":` plus 127 opening brackets.
TEST(JsonBody, NestingBudgetCountsSkippedContainers) {
    // the top-level object is level 1: 126 more levels are read, the 128th is refused
    EXPECT_FALSE(read_body_as(Kind::draft, nested_skip(126)));
    const auto refusal = read_body_as(Kind::draft, nested_skip(127));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, (Refusal{400, std::string(kSyntaxPrefix) +
                                          "x: recursion limit exceeded at line 1 column 132"}));

    // objects count too, and a budget given back by closed containers is there again
    std::string objects = "{\"x\":";
    // This reaches 127 levels (1 plus 126) through objects, closes them all, and then reaches 127
    // again with brackets under "y". That only reads if closing a container gives back its level.
    for (int i = 0; i < 126; ++i) objects += "{\"a\":";
    objects.append("1").append(126, '}').append(",\"y\":").append(126, '[').append(126, ']');
    objects.append(",\"text\":\"a\"}");
    EXPECT_FALSE(read_body_as(Kind::draft, objects));

    // records read on the way take their levels: config is level 2
    const auto in_config = [](std::size_t brackets) {
        return R"({"name":"a","color":"b","config":{"x":)" + std::string(brackets, '[') +
               std::string(brackets, ']') + "}}";
    };
    EXPECT_FALSE(read_body_as(Kind::role_draft, in_config(125)));
    EXPECT_EQ(read_body_as(Kind::role_draft, in_config(126)),
              (Refusal{400, std::string(kSyntaxPrefix) + "config.x: recursion limit exceeded at line 1 column 164"}));
}

// The body never closes its brackets, so it must be refused by the nesting limit and not by
// running out of input. Only the phrase is checked, since the exact column is fixed by the
// previous test.
TEST(JsonBody, DeepInputDoesNotExhaustTheStack) {
    const std::string body = "{\"x\":" + std::string(100000, '[');
    const auto refusal = read_body_as(Kind::draft, body);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 400);
    EXPECT_NE(refusal->text.find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace marovale::records
