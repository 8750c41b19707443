/*
 * Builds the server's answers: each sets the status and HTTP/1.1, a content type when there is a
 * body, and moves the body in. json_error_response wraps an ApiError's message as {"error":"…"}.
 */
#include "server/http/request.hpp"

namespace marovale {

Response json_error_response(const ApiError& error) {
    // The messages are fixed sentences with nothing to escape.
    std::string body;
    body.reserve(128);
    body += "{\"error\":\"";
    body += error.message;
    body += "\"}";
    return http::json_response(error.status, std::move(body));
}

namespace http {

Response json_response(unsigned status, std::string body) {
    // 11 is Beast's encoding of HTTP/1.1; the caller may set another version afterwards.
    Response res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, "application/json");
    res.body() = std::move(body);
    return res;
}

Response empty_response(unsigned status) {
    Response res{static_cast<bhttp::status>(status), 11};
    return res;
}

Response plain_text_response(unsigned status, std::string body) {
    Response res{static_cast<bhttp::status>(status), 11};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

}  // namespace http
}  // namespace marovale
