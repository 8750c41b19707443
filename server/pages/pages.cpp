/*
 * Builds the HTML answers for the index route. The account page comes in one of three forms, made
 * by rewriting its data-stage attribute. The main page has its html element swapped for one that
 * carries the signed-in account's values and the server's values. serve_index_page checks in a
 * fixed order: the query string, then the caller's account, then the server profile. It returns
 * the first refusal or error it meets as the response. Every value placed inside a double-quoted
 * attribute goes through html_escape_attr first. redirect_simple only sends the client back to the
 * root.
 */
#include "server/pages/pages.hpp"

#include "server/account/server_profile.hpp"
#include "server/account/session.hpp"
#include "server/db/db_task.hpp"
#include "server/http/reading.hpp"
#include "server/web/pages.hpp"

namespace marovale::pages {
namespace {

// Only the first occurrence is rewritten, so the setup and configured forms are both built from
// the same account page text.
constexpr std::string_view kAccountStage = R"(data-stage="account")";
// This must match the page's opening tag byte for byte. If the tag carries any other attribute,
// replace_first finds nothing and the main page goes out without the account and server values.
constexpr std::string_view kMainElement = R"(<html lang="ru">)";

// The page text with only the first occurrence of `from` replaced; copied either way.
std::string replace_first(std::string_view text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string_view::npos) return std::string(text);
    std::string out;
    // The result has exactly this size. For example, a 20-byte text, a 5-byte `from` and an 8-byte
    // `to` give 23 bytes, so the three appends below never reallocate.
    out.reserve(text.size() - from.size() + to.size());
    out.append(text.substr(0, at)).append(to).append(text.substr(at + from.size()));
    return out;
}

namespace bhttp = boost::beast::http;

Response html_response(std::string body) {
    // 11 is Beast's encoding of HTTP/1.1.
    Response res{bhttp::status::ok, 11};
    res.set(bhttp::field::content_type, "text/html; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

}  // namespace

std::string html_escape_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The escape works byte by byte, so multi-byte UTF-8 sequences pass through untouched; only
    // the five ASCII characters below are replaced.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string account_page_at(std::string_view page, AccountStage stage) {
    switch (stage) {
        case AccountStage::account: return std::string(page);
        case AccountStage::setup: return replace_first(page, kAccountStage, R"(data-stage="setup")");
        case AccountStage::configured:
            return replace_first(page, kAccountStage, R"(data-stage="setup" data-configured)");
    }
    // This is reached only when stage holds a value outside the three enumerators; the page then
    // goes out unchanged.
    return std::string(page);
}

std::string filled_main_page(std::string_view page, const CurrentAccount& account, const ServerProfileRow& profile) {
    // The replacement keeps lang="ru" and adds the data attributes. Each value sits inside double
    // quotes, which is why each one is escaped.
    std::string element = R"(<html lang="ru" data-local-server data-account-name=")";
    element += html_escape_attr(account.name);
    element += R"(" data-account-id=")";
    element += std::to_string(account.id);
    element += R"(" data-server-name=")";
    element += html_escape_attr(profile.name);
    element += R"(" data-server-icon=")";
    // With no icon, data-server-icon is still written, but as an empty attribute.
    if (profile.icon) element += html_escape_attr(*profile.icon);
    element += R"(">)";
    return replace_first(page, kMainElement, element);
}

boost::asio::awaitable<Response> serve_index_page(const AppState& state, http::Request& request) {
    // The query string first: a bad one is refused whoever is asking.
    records::IndexQuery query;
    if (auto refusal = http::read_query_into(request, query)) co_return std::move(*refusal);

    auto account = co_await current_account(state, request);
    if (!account) co_return json_error_response(account.error());
    // A signed-out caller gets the plain account page, and the database is not read at all.
    if (!account.value()) co_return html_response(std::string(web::account_page()));

    auto profile = co_await run_read_task(state.db, [](db::Connection& conn) { return read_server_profile(conn); });
    if (!profile) co_return json_error_response(profile.error());
    // No profile row means the server is not set up yet, so a signed-in caller is sent to the
    // setup form.
    if (!profile.value()) co_return html_response(account_page_at(web::account_page(), AccountStage::setup));
    // Only choose=1 asks for the configured form; any other value falls through to the filled main
    // page.
    if (query.choose == 1) co_return html_response(account_page_at(web::account_page(), AccountStage::configured));
    co_return html_response(filled_main_page(web::main_page(), *account.value(), *profile.value()));
}

boost::asio::awaitable<Response> redirect_simple(const AppState&, http::Request&) {
    // 303 See Other makes the client follow up with a GET to the root, whatever method it used
    // here.
    Response res{boost::beast::http::status::see_other, 11};
    res.set(boost::beast::http::field::location, "/");
    co_return res;
}

}  // namespace marovale::pages
