#pragma once
// The glue between a request and the records layer: a refusal becomes the HTTP layer's
// plain-text answer, never an ErrorBody.

#include <cstdint>
#include <optional>
#include <string>

#include "server/http/request.hpp"
#include "server/records/reading.hpp"

namespace marovale::http {

inline Response refusal_response(const records::Refusal& refusal) {
    return plain_text_response(refusal.status, refusal.text);
}

inline records::BodyInput body_input(const Request& req) {
    records::BodyInput in;
    in.content_type = req.header(bhttp::field::content_type);
    in.state = req.body_state == BodyState::complete    ? records::BodyState::complete
               : req.body_state == BodyState::over_limit ? records::BodyState::over_limit
                                                         : records::BodyState::failed;
    in.receive_error = req.body_error;
    in.bytes = req.message.body();
    return in;
}

// A body that did not arrive whole, refused as a handler that reads it refuses it.
inline std::optional<Response> body_receipt(const Request& req) {
    const records::BodyInput in = body_input(req);
    if (auto refusal = records::body_receipt_refusal(in.state, in.receive_error)) return refusal_response(*refusal);
    return std::nullopt;
}

// Reads the JSON body into record; answers the refusal to send, or nothing when it was read.
template <class Record>
std::optional<Response> read_json(const Request& req, Record& record) {
    if (auto refusal = records::read_json_body(body_input(req), record)) return refusal_response(*refusal);
    return std::nullopt;
}

template <class Record>
std::optional<Response> read_query_into(const Request& req, Record& record) {
    std::string_view target(req.message.target().data(), req.message.target().size());
    if (auto refusal = records::read_query(target, record)) return refusal_response(*refusal);
    return std::nullopt;
}

// The "{id}" path parameter as a 64-bit integer or as text.
template <class Value>
std::optional<Response> read_param(const Request& req, Value& value) {
    if (auto refusal = records::read_path_param(req.param, "id", value)) return refusal_response(*refusal);
    return std::nullopt;
}

}  // namespace marovale::http
