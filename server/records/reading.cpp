/*
 * Turns request pieces into typed records, or into the Refusal status and text to answer with.
 * Query values go through per-field reader functions from the record's QueryTable, which write
 * straight into the record. Path segments are percent-decoded and checked for UTF-8 before they
 * are parsed. A JSON body is refused for its content type first, then for its receipt state, and
 * only then read.
 */
#include "server/records/reading.hpp"

#include "server/records/content_type.hpp"
#include "server/records/decimal.hpp"
#include "server/records/json_reader.hpp"
#include "server/records/url_decoding.hpp"

namespace marovale::records {

namespace detail {

std::optional<std::string_view> read_query_value(std::string_view value, std::optional<std::string>& out) {
    // Any text is accepted, including empty text, so a string field never refuses.
    out.emplace(value);
    return std::nullopt;
}

std::optional<std::string_view> read_query_value(std::string_view value, std::optional<std::int64_t>& out) {
    std::int64_t n = 0;
    // On a parse failure its message is passed up and out is left as it was.
    if (auto message = parse_decimal(value, n)) return message;
    out = n;
    return std::nullopt;
}

std::optional<std::string_view> read_query_value(std::string_view value, std::optional<std::uint8_t>& out) {
    std::uint8_t n = 0;
    if (auto message = parse_decimal(value, n)) return message;
    out = n;
    return std::nullopt;
}

}  // namespace detail

Refusal json_body_refusal(const JsonFault& fault) {
    // Data faults, where the value does not fit the record, get 422. Syntax faults get 400.
    if (fault.kind == JsonFaultClass::data)
        return Refusal{422, "Failed to deserialize the JSON body into the target type: " + fault.text};
    return Refusal{400, "Failed to parse the request body as JSON: " + fault.text};
}

std::optional<Refusal> body_receipt_refusal(BodyState state, std::string_view receive_error) {
    switch (state) {
        case BodyState::over_limit:
            return Refusal{413, "Failed to buffer the request body: length limit exceeded"};
        case BodyState::failed:
            return Refusal{400, "Failed to buffer the request body: " + std::string(receive_error)};
        case BodyState::complete:
            break;
    }
    return std::nullopt;
}

std::optional<Refusal> read_json_body(const BodyInput& input, const RecordTable& table, void* out) {
    // Checked first, so a body with the wrong content type gets 415 even when it is also over the
    // limit.
    if (!is_json_content_type(input.content_type))
        return Refusal{415, "Expected request with `Content-Type: application/json`"};
    if (auto refusal = body_receipt_refusal(input.state, input.receive_error)) return refusal;
    if (auto fault = read_json(input.bytes, table, out)) return json_body_refusal(*fault);
    return std::nullopt;
}

std::optional<Refusal> read_query(std::string_view target, const QueryTable& table, void* out) {
    const std::size_t mark = target.find('?');
    // Without a '?' the query is empty, the loop never runs and every field stays none.
    std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    const auto fields = table.fields;
    // Holds one bit per field index, so a key that appears a second time is refused.
    std::uint64_t seen = 0;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Skips empty pieces, such as those in "a&&b" or after a trailing '&'.
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        // The key is form-decoded before matching, so "ch%61nnel" matches "channel".
        const std::string name = form_decode(piece.substr(0, eq));
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != name) ++i;
        // Unknown keys are ignored, not refused.
        if (i == fields.size()) continue;
        if (seen & (std::uint64_t{1} << i))
            return Refusal{400, "Failed to deserialize query string: duplicate field `" + std::string(fields[i].key) + "`"};
        seen |= std::uint64_t{1} << i;
        // A piece without '=' reads as an empty value.
        const std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        // The first value that does not read stops the loop. Fields read before it are left set in
        // the record.
        if (auto message = fields[i].read(value, out)) {
            return Refusal{400, "Failed to deserialize query string: " + std::string(fields[i].key) + ": " +
                                    std::string(*message)};
        }
    }
    return std::nullopt;
}

namespace {

std::optional<Refusal> decode_segment(std::string_view raw, std::string_view name, std::string& decoded) {
    // Percent-decoding does not turn '+' into a space here. UTF-8 is checked on the decoded bytes,
    // so "%FF" is refused.
    decoded = percent_decode(raw);
    if (!is_valid_utf8(decoded)) return Refusal{400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`"};
    return std::nullopt;
}

}  // namespace

std::optional<Refusal> read_path_param(std::string_view raw_segment, std::string_view name, std::int64_t& out) {
    std::string decoded;
    if (auto refusal = decode_segment(raw_segment, name, decoded)) return refusal;
    // parse_decimal's own message is dropped. The refusal quotes the decoded text instead.
    if (parse_decimal(decoded, out)) return Refusal{400, "Invalid URL: Cannot parse `" + decoded + "` to a `i64`"};
    return std::nullopt;
}

std::optional<Refusal> read_path_param(std::string_view raw_segment, std::string_view name, std::string& out) {
    std::string decoded;
    if (auto refusal = decode_segment(raw_segment, name, decoded)) return refusal;
    // out is only assigned once the segment has been accepted.
    out = std::move(decoded);
    return std::nullopt;
}

}  // namespace marovale::records
