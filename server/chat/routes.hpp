#pragma once
// The chat routes: POST and GET /api/messages, GET /api/mentions.

#include <boost/asio/awaitable.hpp>

#include "server/app_state.hpp"
#include "server/http/request.hpp"

namespace marovale::chat {

boost::asio::awaitable<Response> post_message(const AppState& state, http::Request& request);
boost::asio::awaitable<Response> list_messages(const AppState& state, http::Request& request);
boost::asio::awaitable<Response> list_mentions(const AppState& state, http::Request& request);

}  // namespace marovale::chat
