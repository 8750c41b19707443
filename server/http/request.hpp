#pragma once
// What a handler gets: the parsed request, how its body arrived, and the raw path parameter.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/errors.hpp"

namespace marovale {

struct AppState;

namespace http {

namespace bhttp = boost::beast::http;

enum class BodyState { complete, over_limit, failed };

struct Request {
    bhttp::request<bhttp::string_body> message;
    BodyState body_state = BodyState::complete;
    std::string body_error;        // why receiving the body failed, when it did
    std::string_view path;         // target before the first "?"
    std::string_view query;        // target after the first "?", empty without one
    std::string_view param;        // the raw "{id}" segment, when the route has one

    // The first header of that name, if any.
    std::optional<std::string_view> header(bhttp::field name) const {
        auto it = message.find(name);
        if (it == message.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    }
};

using Handler = boost::asio::awaitable<Response> (*)(const AppState& state, Request& request);

// Small answer builders shared by the handlers.
Response json_response(unsigned status, std::string body);
Response empty_response(unsigned status);
Response plain_text_response(unsigned status, std::string body);

}  // namespace http
}  // namespace marovale
