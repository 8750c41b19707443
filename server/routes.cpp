// Every route of the server, one line each: path, method, handler, body limit of the path,
// whether it needs the caller and whether its handler reads the body.

#include "server/account/account_routes.hpp"
#include "server/account/server_profile.hpp"
#include "server/account/session.hpp"
#include "server/chat/routes.hpp"
#include "server/http/health.hpp"
#include "server/http/routes.hpp"
#include "server/members/member_routes.hpp"
#include "server/pages/pages.hpp"
#include "server/voice/voice_routes.hpp"

namespace marovale::http {
namespace {

using bhttp::verb;
// Placed in the limit column of routes that set no body limit, such as the index page and logout.
constexpr std::optional<std::size_t> none = std::nullopt;
// A null CallerCheck marks a route that needs no caller, as for register and login.
constexpr CallerCheck anyone = nullptr;
// Routes marked this way have refuse_without_session as their caller check.
constexpr CallerCheck signed_in = refuse_without_session;
// Set only on routes whose handler reads the body; GET /api/voice carries a limit of 2048 yet
// leaves it out.
constexpr bool reads_body = true;

// Rows are told apart by path and method together: /api/voice and /api/voice/channels/{id} each
// appear twice, with different verbs and handlers, and {id} marks a path parameter.
const Route kRoutes[] = {
    {"/", verb::get, pages::serve_index_page, none, anyone},
    {"/simple", verb::get, pages::redirect_simple, none, anyone},
    {"/api/account/register", verb::post, register_account, 2048, anyone, reads_body},
    {"/api/account/login", verb::post, login, 2048, anyone, reads_body},
    {"/api/account/logout", verb::post, logout, none, anyone},
    {"/api/server/setup", verb::post, setup_server, 100000, signed_in, reads_body},
    {"/api/health", verb::get, health, none, anyone},
    {"/api/voice", verb::get, voice::voice_state, 2048, signed_in},
    {"/api/voice", verb::post, voice::move_voice_member, 2048, signed_in, reads_body},
    {"/api/voice/channels/{id}", verb::put, voice::put_voice_channel, 2048, signed_in, reads_body},
    {"/api/voice/channels/{id}", verb::delete_, voice::delete_voice_channel, 2048, signed_in},
    {"/api/messages", verb::get, chat::list_messages, 16384, signed_in},
    {"/api/messages", verb::post, chat::post_message, 16384, signed_in, reads_body},
    {"/api/mentions", verb::get, chat::list_mentions, none, signed_in},
    {"/api/members", verb::get, members::member_directory, none, signed_in},
    {"/api/roles", verb::post, members::save_role, 30000, signed_in, reads_body},
    {"/api/roles/{id}", verb::delete_, members::delete_role, none, signed_in},
    {"/api/roles/{id}/copy", verb::post, members::copy_role_settings, 1024, signed_in, reads_body},
    {"/api/roles/{id}/duplicate", verb::post, members::duplicate_role, none, signed_in},
    {"/api/members/{id}/roles", verb::put, members::set_member_roles, 4096, signed_in, reads_body},
};

}  // namespace

// kRoutes has static storage, so the span stays valid for the whole program.
std::span<const Route> route_table() { return kRoutes; }

}  // namespace marovale::http
