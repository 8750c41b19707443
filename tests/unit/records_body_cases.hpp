/*
 * Lists request bodies with the exact answer reading each one must give, so the unit tests and the
 * fuzz seed corpus draw on one table. Each row names a record Kind, the raw body bytes and the
 * expected refusal status and text, with status 0 for a body that must read. read_body_as wraps a
 * body as a complete JSON request, and read_as picks the record type from the Kind and hands it to
 * read_json_body. Only the refusal comes back; the record that was read is thrown away, so the
 * table can pin failures but not the values read.
 */
#pragma once
// Request bodies and what reading them must answer. Shared by the unit tests and by the
// fuzzer's seed corpus (bench/fuzz-records).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/records/reading.hpp"
#include "server/records/request_records.hpp"
#include "server/records/role_records.hpp"

namespace marovale::records::testing {

// One enumerator per record type that read_as can fill, stored in a byte. A new record type needs
// an enumerator here, a case in read_as and a change to kind_count.
enum class Kind : std::uint8_t {
    credentials,
    server_profile,
    draft,
    move,
    channel_name,
    role_draft,
    role_copy,
    assignments,
};
// Equals the number of Kind enumerators, but nothing ties the two together. Adding an enumerator
// without raising this number leaves the count stale for any code that relies on it.
inline constexpr int kind_count = 8;

// Default-constructs a record of the type chosen by kind and reads the input into it. The record
// is dropped when its case scope ends, so callers learn only whether reading was refused and with
// what status and text. A nullopt result means the body was accepted.
inline std::optional<Refusal> read_as(Kind kind, const BodyInput& input) {
    switch (kind) {
        // Each case has its own braced scope so that every case can declare a local named r.
        // Without the braces, a jump to a later case label would skip the initialization of an
        // earlier case's r, which C++ rejects.
        case Kind::credentials: { Credentials r; return read_json_body(input, r); }
        case Kind::server_profile: { ServerProfile r; return read_json_body(input, r); }
        case Kind::draft: { Draft r; return read_json_body(input, r); }
        case Kind::move: { Move r; return read_json_body(input, r); }
        case Kind::channel_name: { ChannelName r; return read_json_body(input, r); }
        case Kind::role_draft: { RoleDraft r; return read_json_body(input, r); }
        case Kind::role_copy: { RoleCopy r; return read_json_body(input, r); }
        case Kind::assignments: { Assignments r; return read_json_body(input, r); }
    }
    // Reached only for a Kind value outside the listed enumerators, for example one made by
    // casting an arbitrary byte. Such a value is reported as read without any reading taking
    // place.
    return std::nullopt;
}

// Supplies the content type application/json, the complete body state and an empty third member.
// Content-type and buffering checks therefore pass, and only the JSON itself decides the outcome.
// The body view is not copied, so it must outlive the call.
inline std::optional<Refusal> read_body_as(Kind kind, std::string_view body) {
    return read_as(kind, BodyInput{"application/json", BodyState::complete, {}, body});
}

// One row of body_cases. Rows are grouped into bodies that read, data faults, syntax faults, cases
// where the first fault decides, and position checks.
struct BodyCase {
    // Used as the parameterised test's name, so it must be unique in the table and made only of
    // letters, digits and underscores.
    const char* name;
    Kind kind;
    // Raw bytes, not required to be valid UTF-8. Some rows hold bytes such as \xff that the reader
    // must refuse, or must skip unchecked when they sit inside an unknown key's value. For i64
    // fields the rows pin a split by size: a number that fits in u64 but not in i64 is refused as
    // `invalid value: integer`, while one beyond u64, or below the i64 minimum, is reported as a
    // floating point value.
    std::string_view body;
    // 422 marks well-formed JSON of the wrong shape, such as a missing, duplicate or mistyped
    // field. 400 marks malformed JSON. When both kinds of fault occur, the one met first while
    // reading wins. For example, `{"text":5` gives 422 at column 10 because the mistyped value is
    // found before the missing end of input.
    std::uint16_t status;  // 0: read
    // Ends with line and column, both counted from 1, where the column counts bytes, not
    // characters. For example, in `{"text":5}` reading stops after the 5, which is byte 9, so the
    // column is 10. In position_counts_bytes the six Cyrillic letters take two bytes each:
    // `{"text":"` is 9 bytes, plus 12, plus the rest up to the colon after reply_to makes 34. The
    // `"x"` then ends at byte 37, so the column is 38.
    std::string_view text; // the refusal text after its prefix
};

using namespace std::string_view_literals;

// Columns count bytes; the position is the first byte not consumed when reading stopped.
inline const BodyCase body_cases[] = {
    // read
    {"plain_draft", Kind::draft, R"({"text":"hi"})", 0, ""},
    {"draft_with_nulls", Kind::draft, R"({"text":"hi","channel":null,"reply_to":null})", 0, ""},
    {"draft_array", Kind::draft, R"(["hi",null,null])", 0, ""},
    {"unknown_keys_skipped", Kind::draft, R"({"text":"hi","extra":[1,{"a":2}],"Text":5})", 0, ""},
    {"unknown_key_twice", Kind::draft, R"({"x":1,"text":"hi","x":2})", 0, ""},
    {"empty_move", Kind::move, "{}", 0, ""},
    {"spaces_and_line_breaks_after", Kind::draft, "{\"text\":\"hi\"} \r\n\t\n", 0, ""},
    {"max_i64", Kind::role_copy, R"({"target":9223372036854775807})", 0, ""},
    {"min_i64", Kind::role_copy, R"({"target":-9223372036854775808})", 0, ""},
    {"empty_roles", Kind::assignments, R"({"roles":[]})", 0, ""},
    {"role_config_object_style", Kind::role_draft,
     R"({"name":"a","color":"b","config":{"style":{"gradient":null}}})", 0, ""},
    {"role_config_array", Kind::role_draft, R"({"name":"a","color":"b","config":["gradient"]})", 0, ""},
    {"skipped_strings_not_utf8_checked", Kind::draft, "{\"x\":\"\xff\\uDC00\",\"text\":\"hi\"}", 0, ""},

    // data faults: 422
    {"missing_field", Kind::draft, "{}", 422, "missing field `text` at line 1 column 3"},
    {"missing_first_of_two", Kind::credentials, "{}", 422, "missing field `name` at line 1 column 3"},
    {"missing_password", Kind::credentials, R"({"name":"x"})", 422,
     "missing field `password` at line 1 column 13"},
    {"missing_name_before_color", Kind::role_draft, R"({"id":null})", 422,
     "missing field `name` at line 1 column 12"},
    {"duplicate_field", Kind::draft, R"({"text":"a","text":"b"})", 422,
     "duplicate field `text` at line 1 column 19"},
    {"duplicate_optional_field", Kind::draft, R"({"text":"a","reply_to":null,"reply_to":null})", 422,
     "duplicate field `reply_to` at line 1 column 39"},
    {"duplicate_escaped_key", Kind::draft, R"({"text":"a","te\u0078t":"b"})", 422,
     "duplicate field `text` at line 1 column 24"},
    {"empty_array", Kind::draft, "[]", 422,
     "invalid length 0, expected struct Draft with 3 elements at line 1 column 3"},
    {"short_array", Kind::draft, R"(["hi"])", 422,
     "invalid length 1, expected struct Draft with 3 elements at line 1 column 7"},
    {"short_array_one_element", Kind::channel_name, "[]", 422,
     "invalid length 0, expected struct ChannelName with 1 element at line 1 column 3"},
    {"short_role_draft", Kind::role_draft, R"([null,"a","b"])", 422,
     "invalid length 3, expected struct RoleDraft with 4 elements at line 1 column 15"},
    {"null_body", Kind::draft, "null", 422, "invalid type: null, expected struct Draft at line 1 column 5"},
    {"number_body", Kind::draft, "5", 422, "invalid type: integer `5`, expected struct Draft at line 1 column 2"},
    {"string_body", Kind::draft, R"("x")", 422,
     "invalid type: string \"x\", expected struct Draft at line 1 column 4"},
    {"bool_body", Kind::move, "false", 422,
     "invalid type: boolean `false`, expected struct Move at line 1 column 6"},
    {"float_body", Kind::move, "-1.5", 422,
     "invalid type: floating point `-1.5`, expected struct Move at line 1 column 5"},
    {"text_is_number", Kind::draft, R"({"text":5})", 422,
     "text: invalid type: integer `5`, expected a string at line 1 column 10"},
    {"text_is_null", Kind::draft, R"({"text":null})", 422,
     "text: invalid type: null, expected a string at line 1 column 13"},
    {"text_is_array", Kind::draft, R"({"text":[1]})", 422,
     "text: invalid type: sequence, expected a string at line 1 column 9"},
    {"text_is_object", Kind::credentials, R"({"name":{}})", 422,
     "name: invalid type: map, expected a string at line 1 column 9"},
    {"optional_text_is_number", Kind::draft, R"({"text":"a","channel":7})", 422,
     "channel: invalid type: integer `7`, expected a string at line 1 column 24"},
    {"i64_above_range", Kind::draft, R"({"text":"a","reply_to":9223372036854775808})", 422,
     "reply_to: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
    {"i64_u64_max", Kind::role_copy, R"({"target":18446744073709551615})", 422,
     "target: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 31"},
    {"i64_beyond_u64", Kind::role_copy, R"({"target":18446744073709551616})", 422,
     "target: invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 31"},
    {"i64_below_range", Kind::role_copy, R"({"target":-9223372036854775809})", 422,
     "target: invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 31"},
    {"i64_fraction", Kind::draft, R"({"text":"a","reply_to":1.0})", 422,
     "reply_to: invalid type: floating point `1.0`, expected i64 at line 1 column 27"},
    {"i64_exponent", Kind::draft, R"({"text":"a","reply_to":1e2})", 422,
     "reply_to: invalid type: floating point `100.0`, expected i64 at line 1 column 27"},
    {"i64_tiny_exponent", Kind::role_copy, R"({"target":1e-400})", 422,
     "target: invalid type: floating point `0.0`, expected i64 at line 1 column 17"},
    {"i64_is_string", Kind::draft, R"({"text":"a","reply_to":"1"})", 422,
     "reply_to: invalid type: string \"1\", expected i64 at line 1 column 27"},
    {"i64_string_shown_escaped", Kind::draft, R"({"reply_to":"a\"b\\\n\u0001","text":"x"})", 422,
     R"(reply_to: invalid type: string "a\"b\\\n\u{1}", expected i64 at line 1 column 29)"},
    {"target_is_string", Kind::role_copy, R"({"target":"3"})", 422,
     "target: invalid type: string \"3\", expected i64 at line 1 column 14"},
    {"roles_null", Kind::assignments, R"({"roles":null})", 422,
     "roles: invalid type: null, expected a sequence at line 1 column 14"},
    {"roles_element", Kind::assignments, R"({"roles":[1,true]})", 422,
     "roles[1]: invalid type: boolean `true`, expected i64 at line 1 column 17"},
    {"array_position_path", Kind::draft, "[5]", 422,
     "[0]: invalid type: integer `5`, expected a string at line 1 column 3"},
    {"array_position_two", Kind::move, R"([null,null,5])", 422,
     "[2]: invalid type: integer `5`, expected a string at line 1 column 13"},
    {"innermost_path_in_array_form", Kind::role_draft, R"([null,"a","b",{"rights":[1]}])", 422,
     "[3].rights[0]: invalid type: integer `1`, expected a boolean at line 1 column 27"},
    {"config_wrong_type", Kind::role_draft, R"({"name":"a","color":"b","config":5})", 422,
     "config: invalid type: integer `5`, expected struct RoleConfig at line 1 column 35"},
    {"hoist_not_bool", Kind::role_draft, R"({"name":"a","color":"b","config":{"hoist":1}})", 422,
     "config.hoist: invalid type: integer `1`, expected a boolean at line 1 column 44"},
    {"hoist_null", Kind::role_draft, R"({"name":"a","color":"b","config":{"hoist":null}})", 422,
     "config.hoist: invalid type: null, expected a boolean at line 1 column 47"},
    {"secondary_null", Kind::role_draft, R"({"name":"a","color":"b","config":{"secondary":null}})", 422,
     "config.secondary: invalid type: null, expected a string at line 1 column 51"},
    {"rights_null", Kind::role_draft, R"({"name":"a","color":"b","config":{"rights":null}})", 422,
     "config.rights: invalid type: null, expected struct Rights at line 1 column 48"},
    {"flag_not_bool", Kind::role_draft, R"({"name":"a","color":"b","config":{"rights":{"stream":1}}})", 422,
     "config.rights.stream: invalid type: integer `1`, expected a boolean at line 1 column 55"},
    {"flag_in_array_form", Kind::role_draft, R"({"name":"a","color":"b","config":{"rights":[true,"x"]}})", 422,
     "config.rights[1]: invalid type: string \"x\", expected a boolean at line 1 column 53"},
    {"config_duplicate_key", Kind::role_draft,
     R"({"name":"a","color":"b","config":{"hoist":true,"hoist":false}})", 422,
     "config: duplicate field `hoist` at line 1 column 55"},
    {"unknown_variant", Kind::role_draft, R"({"name":"a","color":"b","config":{"style":"Gradient"}})", 422,
     "config.style: unknown variant `Gradient`, expected one of `solid`, `gradient`, `holographic` at line 1 "
     "column 53"},
    {"unknown_variant_object_form", Kind::role_draft,
     R"({"name":"a","color":"b","config":{"style":{"plaid":null}}})", 422,
     "config.style: unknown variant `plaid`, expected one of `solid`, `gradient`, `holographic` at line 1 "
     "column 51"},
    {"variant_value_not_null", Kind::role_draft,
     R"({"name":"a","color":"b","config":{"style":{"gradient":5}}})", 422,
     "config.style.gradient: invalid type: integer `5`, expected unit at line 1 column 56"},
    {"variant_key_not_string", Kind::role_draft, R"({"name":"a","color":"b","config":{"style":{5:null}}})",
     422, "config.style: invalid type: integer `5`, expected variant identifier at line 1 column 45"},

    // syntax faults: 400
    {"empty_body", Kind::draft, "", 400, "EOF while parsing a value at line 1 column 1"},
    {"blank_body", Kind::move, " \n\t ", 400, "EOF while parsing a value at line 2 column 3"},
    {"eof_in_list", Kind::draft, R"(["hi")", 400, "EOF while parsing a list at line 1 column 6"},
    {"eof_in_roles", Kind::assignments, R"({"roles":[1)", 400, "roles: EOF while parsing a list at line 1 column 12"},
    {"eof_in_object", Kind::draft, R"({"text":"hi")", 400, "EOF while parsing an object at line 1 column 13"},
    {"eof_in_string", Kind::draft, R"({"text":"hi)", 400, "text: EOF while parsing a string at line 1 column 12"},
    {"eof_in_value", Kind::draft, R"({"text":)", 400, "text: EOF while parsing a value at line 1 column 9"},
    {"eof_after_comma", Kind::draft, R"({"text":"a",)", 400, "EOF while parsing a value at line 1 column 13"},
    {"eof_in_hex_escape", Kind::draft, R"({"text":"\u12")", 400,
     "text: EOF while parsing a string at line 1 column 15"},
    {"expected_colon", Kind::draft, R"({"text" "hi"})", 400, "expected `:` at line 1 column 9"},
    {"expected_list_comma", Kind::assignments, R"({"roles":[1 2]})", 400,
     "roles: expected `,` or `]` at line 1 column 13"},
    {"expected_object_comma", Kind::draft, R"({"text":"hi" "channel":null})", 400,
     "expected `,` or `}` at line 1 column 14"},
    {"expected_ident", Kind::draft, R"({"text":"hi","channel":nul})", 400,
     "channel: expected ident at line 1 column 27"},
    {"expected_ident_in_skip", Kind::draft, R"({"text":"hi","x":[trve]})", 400,
     "x: expected ident at line 1 column 21"},
    {"expected_value", Kind::draft, R"({"text":})", 400, "text: expected value at line 1 column 9"},
    {"style_null_is_malformed", Kind::role_draft, R"({"name":"a","color":"b","config":{"style":null}})", 400,
     "config.style: expected value at line 1 column 43"},
    {"style_number_is_malformed", Kind::role_draft, R"({"name":"a","color":"b","config":{"style":1}})", 400,
     "config.style: expected value at line 1 column 43"},
    {"variant_object_second_member", Kind::role_draft,
     R"({"name":"a","color":"b","config":{"style":{"solid":null,"x":1}}})", 400,
     "config.style: expected value at line 1 column 56"},
    {"invalid_escape", Kind::draft, R"({"text":"a\q"})", 400, "text: invalid escape at line 1 column 12"},
    {"invalid_hex_digit", Kind::draft, R"({"text":"\u00g0"})", 400, "text: invalid escape at line 1 column 14"},
    {"invalid_escape_in_skip", Kind::draft, R"({"x":"\x","text":"a"})", 400, "x: invalid escape at line 1 column 8"},
    {"invalid_number", Kind::draft, R"({"text":"a","reply_to":01})", 400,
     "reply_to: invalid number at line 1 column 25"},
    {"invalid_number_minus", Kind::draft, R"({"text":"a","reply_to":-x})", 400,
     "reply_to: invalid number at line 1 column 25"},
    {"invalid_number_fraction", Kind::role_copy, R"({"target":1.})", 400,
     "target: invalid number at line 1 column 13"},
    {"invalid_number_exponent", Kind::role_copy, R"({"target":1e+})", 400,
     "target: invalid number at line 1 column 14"},
    {"number_out_of_range", Kind::draft, R"({"text":"a","reply_to":1e400})", 400,
     "reply_to: number out of range at line 1 column 29"},
    {"number_out_of_range_for_text", Kind::draft, R"({"text":-1e999})", 400,
     "text: number out of range at line 1 column 15"},
    {"invalid_code_point", Kind::draft, "{\"text\":\"\xff\"}", 400,
     "text: invalid unicode code point at line 1 column 12"},
    {"overlong_utf8", Kind::draft, "{\"text\":\"\xc0\xaf\"}", 400,
     "text: invalid unicode code point at line 1 column 13"},
    {"control_character", Kind::draft, "{\"text\":\"a\tb\"}", 400,
     "text: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"control_character_in_key", Kind::draft, "{\"te\nxt\":1}", 400,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
    {"key_must_be_string", Kind::draft, "{5:1}", 400, "key must be a string at line 1 column 2"},
    {"comma_first_in_object", Kind::draft, "{,}", 400, "key must be a string at line 1 column 2"},
    {"lone_trailing_surrogate", Kind::draft, R"({"text":"\uDC00"})", 400,
     "text: lone leading surrogate in hex escape at line 1 column 16"},
    {"leading_without_trailing", Kind::draft, R"({"text":"\uD800\u0041"})", 400,
     "text: lone leading surrogate in hex escape at line 1 column 22"},
    {"unexpected_end_of_hex", Kind::draft, R"({"text":"\uD800x"})", 400,
     "text: unexpected end of hex escape at line 1 column 16"},
    {"trailing_comma_object", Kind::draft, R"({"text":"hi",})", 400, "trailing comma at line 1 column 14"},
    {"trailing_comma_array_form", Kind::draft, R"(["hi",null,null,])", 400,
     "trailing comma at line 1 column 17"},
    {"trailing_comma_list", Kind::assignments, R"({"roles":[1,]})", 400, "roles: trailing comma at line 1 column 13"},
    {"trailing_comma_mid_array_form", Kind::draft, R"(["hi",])", 400, "trailing comma at line 1 column 7"},
    {"extra_array_element", Kind::draft, R"(["hi",null,null,5])", 400, "trailing characters at line 1 column 17"},
    {"extra_config_element", Kind::role_draft,
     R"({"name":"a","color":"b","config":["solid","#000000",null,true,{},1]})", 400,
     "config: trailing characters at line 1 column 66"},
    {"trailing_characters", Kind::draft, R"({"text":"hi"} x)", 400, "trailing characters at line 1 column 15"},
    {"second_object", Kind::move, "{}{}", 400, "trailing characters at line 1 column 3"},
    {"skipped_trailing_comma_in_list", Kind::draft, R"({"text":"a","x":[1,]})", 400,
     "x: expected value at line 1 column 20"},
    {"skipped_trailing_comma_in_object", Kind::draft, R"({"text":"a","x":{"a":1,}})", 400,
     "x: key must be a string at line 1 column 24"},

    // the first fault decides
    {"wrong_type_before_eof", Kind::draft, R"({"text":5)", 422,
     "text: invalid type: integer `5`, expected a string at line 1 column 10"},
    {"missing_field_before_trailing", Kind::draft, "{} x", 422, "missing field `text` at line 1 column 3"},
    {"duplicate_before_its_value", Kind::draft, R"({"text":"a","text":)", 422,
     "duplicate field `text` at line 1 column 19"},
    {"duplicate_before_its_colon", Kind::draft, R"({"text":"a","text" x)", 422,
     "duplicate field `text` at line 1 column 19"},
    {"syntax_inside_value_before_missing", Kind::credentials, R"({"name":tru})", 400,
     "name: expected ident at line 1 column 12"},

    // positions: line feeds, escapes, multi-byte characters
    {"position_after_line_feeds", Kind::draft, "{\n  \"text\": 5\n}", 422,
     "text: invalid type: integer `5`, expected a string at line 2 column 12"},
    {"position_crlf", Kind::draft, "{\r\n\"text\":5}", 422,
     "text: invalid type: integer `5`, expected a string at line 2 column 9"},
    {"position_after_escapes", Kind::draft, R"({"text":"a\u0041\n","reply_to":true})", 422,
     "reply_to: invalid type: boolean `true`, expected i64 at line 1 column 36"},
    {"position_counts_bytes", Kind::draft, "{\"text\":\"привет\",\"reply_to\":\"x\"}", 422,
     "reply_to: invalid type: string \"x\", expected i64 at line 1 column 38"},
    {"position_inside_multibyte_line", Kind::draft, "{\"channel\":\"ж\",\n\"text\":\"€\\q\"}", 400,
     "text: invalid escape at line 2 column 13"},
    {"position_eof_on_second_line", Kind::draft, "{\"text\":\"a\",\n", 400,
     "EOF while parsing a value at line 2 column 1"},
};

}  // namespace marovale::records::testing
