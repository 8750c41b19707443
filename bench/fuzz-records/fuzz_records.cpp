// libFuzzer target for the records readers. The first byte picks the reader, the rest is
// its input. Besides sanitizer reports it checks what must hold for every input: the
// statuses and prefixes of refusals, and that an accepted record writes back to a text
// that reads as the same record.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records_body_cases.hpp"
#include "server/records/content_type.hpp"
#include "server/records/reading.hpp"
#include "server/records/request_records.hpp"
#include "server/records/role_records.hpp"

namespace {

using namespace marovale::records;

// A failed check prints the condition and its line, then aborts, which libFuzzer reports as a
// crash and saves the input.
#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

// substr clamps to the string's length, so a string shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "... at line L column C" with L, C >= 1
bool ends_with_position(std::string_view s) {
    // rfind takes the last " at line ", so earlier text containing the same words does not matter.
    const std::size_t at = s.rfind(" at line ");
    if (at == std::string_view::npos) return false;
    // Skips the 9 characters of " at line ".
    std::string_view rest = s.substr(at + 9);
    const std::size_t col = rest.find(" column ");
    if (col == std::string_view::npos || col == 0 || rest[0] == '0') return false;
    rest = rest.substr(col + 8);
    // The column must be non-empty, must not start with 0 and must be all digits up to the end.
    return !rest.empty() && rest[0] != '0' && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

template <class T>
void body(std::string_view bytes) {
    T record;
    // The body is offered as a complete application/json body, so any refusal comes from the bytes
    // alone.
    const auto refusal = read_json_body(BodyInput{"application/json", BodyState::complete, {}, bytes}, record);
    if (refusal) {
        // A refusal is either 400 (not JSON at all) or 422 (JSON of the wrong shape), each with
        // its own fixed prefix.
        FUZZ_CHECK(refusal->status == 400 || refusal->status == 422);
        FUZZ_CHECK(starts_with(refusal->text, refusal->status == 400
                                                  ? "Failed to parse the request body as JSON: "
                                                  : "Failed to deserialize the JSON body into the target type: "));
        FUZZ_CHECK(ends_with_position(refusal->text));
        return;
    }
    // Round trip: the written text must read back without a refusal and write out to exactly the
    // same text.
    const std::string text = to_json(record);
    T again;
    FUZZ_CHECK(!read_json(text, again));
    FUZZ_CHECK(to_json(again) == text);

    // What a record reader accepts is well-formed JSON, so skipping it must succeed too.
    Move move;
    const std::string wrapped = "{\"zz\":" + std::string(bytes) + "}";
    const auto fault = read_json(wrapped, move);
    // Nesting the body one level deeper can pass a depth limit, so a recursion-limit fault is the
    // one refusal allowed here.
    FUZZ_CHECK(!fault || fault->text.find("recursion limit exceeded") != std::string::npos);
}

template <class T>
void query(std::string_view target) {
    T record;
    if (const auto refusal = read_query(target, record)) {
        FUZZ_CHECK(refusal->status == 400);
        FUZZ_CHECK(starts_with(refusal->text, "Failed to deserialize query string: "));
    }
}

// Reads the same raw segment once as an integer and once as text; each read must refuse in the
// documented way or succeed.
void path(std::string_view raw) {
    std::int64_t n = 0;
    if (const auto refusal = read_path_param(raw, "id", n)) {
        FUZZ_CHECK(refusal->status == 400);
        FUZZ_CHECK(starts_with(refusal->text, "Invalid URL: "));
    }
    std::string text;
    if (const auto refusal = read_path_param(raw, "id", text)) {
        // As text, the only allowed refusal is invalid UTF-8, with this exact message; accepted
        // text must be valid UTF-8.
        FUZZ_CHECK(refusal->text == "Invalid URL: Invalid UTF-8 in `id`");
    } else {
        FUZZ_CHECK(is_valid_utf8(text));
    }
}

// A refused config must name its position; an accepted one must write out, parse back equal and
// write out to the same text.
void role_config(std::string_view text) {
    std::string error;
    const auto config = parse_role_config(text, &error);
    if (!config) {
        FUZZ_CHECK(ends_with_position(error));
        return;
    }
    const std::string written = role_config_json(*config);
    const auto back = parse_role_config(written);
    FUZZ_CHECK(back && *back == *config && role_config_json(*back) == written);
}

void content_type(std::string_view header) {
    Draft draft;
    // The body is fixed and valid, so only the header can cause a refusal: 415 exactly when the
    // header is not a JSON content type.
    const auto refusal = read_json_body(BodyInput{header, BodyState::complete, {}, R"({"text":"a"})"}, draft);
    FUZZ_CHECK(!refusal || refusal->status == 415);
    FUZZ_CHECK(!refusal == is_json_content_type(header));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte and is ignored.
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    // Taking the byte modulo 14 maps every selector value onto one of the 14 cases.
    switch (data[0] % 14) {
        case 0: body<Credentials>(input); break;
        case 1: body<ServerProfile>(input); break;
        case 2: body<Draft>(input); break;
        case 3: body<Move>(input); break;
        case 4: body<ChannelName>(input); break;
        case 5: body<RoleDraft>(input); break;
        case 6: body<RoleCopy>(input); break;
        case 7: body<Assignments>(input); break;
        case 8: query<HistoryQuery>(input); break;
        case 9: query<MentionQuery>(input); break;
        case 10: query<IndexQuery>(input); break;
        case 11: path(input); break;
        case 12: role_config(input); break;
        case 13: content_type(input); break;
    }
    return 0;
}
