#pragma once
// The voice routes: the presence poll and moves on /api/voice, and the owner's channel
// changes on /api/voice/channels/{id}.

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"

namespace marovale::voice {

// GET /api/voice
boost::asio::awaitable<Response> voice_state(const AppState& state, http::Request& request);
// POST /api/voice, body Move
boost::asio::awaitable<Response> move_voice_member(const AppState& state, http::Request& request);
// PUT /api/voice/channels/{id}, body ChannelName
boost::asio::awaitable<Response> put_voice_channel(const AppState& state, http::Request& request);
// DELETE /api/voice/channels/{id}
boost::asio::awaitable<Response> delete_voice_channel(const AppState& state, http::Request& request);

}  // namespace marovale::voice
