#pragma once
// Reading a request's path parameter, query string or JSON body into its record. Each
// returns none when the record was read, else the refusal to answer with (plain text,
// refusal_content_type). Independent of the HTTP library: the HTTP layer passes the
// pieces it has.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/records/field_table.hpp"
#include "server/records/query_records.hpp"
#include "server/records/refusal.hpp"

namespace marovale::records {

// Content type (415), then the body's state (413, 400), then the one pass over the body
// (400 for syntax, 422 for data). A refusal leaves the record in an unspecified state.
std::optional<Refusal> read_json_body(const BodyInput& input, const RecordTable& table, void* out);

template <TabledRecord T>
std::optional<Refusal> read_json_body(const BodyInput& input, T& out) {
    static_assert(every_field_readable<T>());
    out = T{};
    return read_json_body(input, record_table<T>, &out);
}

// A body that did not arrive whole: 413 over its limit, 400 when receiving it failed; none when
// it came complete.
std::optional<Refusal> body_receipt_refusal(BodyState state, std::string_view receive_error);

// The refusal for a fault of the JSON reader.
Refusal json_body_refusal(const JsonFault& fault);

// The query string is what follows the first "?" of the request target.
std::optional<Refusal> read_query(std::string_view target, const QueryTable& table, void* out);

template <QueryRecord T>
std::optional<Refusal> read_query(std::string_view target, T& out) {
    out = T{};
    return read_query(target, query_table<T>, &out);
}

// raw_segment is the parameter as it stands in the request path, before percent-decoding;
// name is the route's parameter name, shown in the UTF-8 refusal ("id").
std::optional<Refusal> read_path_param(std::string_view raw_segment, std::string_view name, std::int64_t& out);
std::optional<Refusal> read_path_param(std::string_view raw_segment, std::string_view name, std::string& out);

}  // namespace marovale::records
