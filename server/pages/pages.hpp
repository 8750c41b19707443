#pragma once
// GET "/" (the account page or the filled main page) and GET "/simple".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"

namespace marovale {

struct CurrentAccount;
struct ServerProfileRow;

namespace pages {

// "&" first, so that no entity made by a later step is escaped again.
std::string html_escape_attr(std::string_view text);

// Which form the account page takes: signed out, signed in on a server not set up, or
// signed in and asking to choose again on a server that is set up.
enum class AccountStage { account, setup, configured };

std::string account_page_at(std::string_view page, AccountStage stage);

// The main page with its html element carrying the account's and the server's values.
std::string filled_main_page(std::string_view page, const CurrentAccount& account, const ServerProfileRow& profile);

boost::asio::awaitable<Response> serve_index_page(const AppState& state, http::Request& request);
boost::asio::awaitable<Response> redirect_simple(const AppState& state, http::Request& request);

}  // namespace pages
}  // namespace marovale
