/*
 * Gives each voice test a fresh server on its own temporary data directory, an owner that has set
 * the server up, and helpers that send voice calls with a member's cookie. Every call goes to
 * port() of the current process, so start() must run before member(). start() can run again
 * mid-test to restart on the same data. participants, seat and seats cut and build answer text so
 * that tests compare whole strings.
 */
#pragma once
// A running server with an owner, members that sign up on demand, and short forms of the
// voice calls. Answers are compared as text with joined_at masked, since it is wall time.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <regex>
#include <string>

#include "server/db/sqlite.hpp"
#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {

struct VoiceMember {
    std::int64_t id = 0;
    std::string cookie;
};

class VoiceServer : public ::testing::Test {
protected:
    // The owner is the first account registered and the one that runs setup, which answers 201.
    void SetUp() override {
        start();
        owner = member("owner");
        ASSERT_EQ(setup_server(port(), owner.cookie, "Voice test").status, 201);
    }

    void start() {
        // The old process object is released before the new one is made, so the fixture never
        // holds two for the same data directory.
        server_.reset();
        server_ = std::make_unique<ServerProcess>(dir_.path + "/data");
        ASSERT_TRUE(server_->ready()) << server_->stderr_text();
    }
    std::uint16_t port() const { return server_->port(); }

    VoiceMember member(const std::string& name) {
        auto reply = json_call(port(), "POST", "/api/account/register",
                               R"({"name":")" + name + R"(","password":"password123"})");
        std::smatch m;
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(std::regex_search(reply.body, m, std::regex(R"re("id":(\d+))re"))) << reply.body;
        auto cookie = session_cookie_of(reply);
        // The EXPECTs report a failure without stopping. The id stays 0 when no "id" number is
        // found, and the cookie is empty when none was set.
        return {m.empty() ? 0 : std::stoll(m[1]), cookie.value_or("")};
    }

    HttpReply poll(const VoiceMember& who) {
        return request(port(), {.method = "GET", .target = "/api/voice", .headers = {{"Cookie", who.cookie}}});
    }
    HttpReply move(const VoiceMember& who, const std::string& body) {
        return json_call(port(), "POST", "/api/voice", body, who.cookie);
    }
    HttpReply put_channel(const VoiceMember& who, const std::string& id, const std::string& body) {
        return json_call(port(), "PUT", "/api/voice/channels/" + id, body, who.cookie);
    }
    HttpReply delete_channel(const VoiceMember& who, const std::string& id) {
        return request(port(), {.method = "DELETE",
                                .target = "/api/voice/channels/" + id,
                                .headers = {{"Cookie", who.cookie}}});
    }

    // The participants part of an answer, joined_at masked: [{"id":2,...,"joined_at":T}].
    static std::string participants(const HttpReply& reply) {
        auto at = reply.body.find("\"participants\":");
        auto end = reply.body.find(",\"can_move\":");
        if (at == std::string::npos || end == std::string::npos) return "<no snapshot: " + reply.body + ">";
        // 15 is the length of "participants": so the slice starts at the array and ends just
        // before the can_move key, which must follow it.
        std::string list = reply.body.substr(at + 15, end - at - 15);
        return std::regex_replace(list, std::regex(R"("joined_at":\d+)"), R"("joined_at":T)");
    }
    // The key order and spelling must match the server's output exactly, since answers are
    // compared as text with joined_at already masked to T.
    static std::string seat(const VoiceMember& m, const std::string& name, const std::string& channel) {
        return R"({"id":)" + std::to_string(m.id) + R"(,"name":")" + name + R"(","channel":")" + channel +
               R"(","joined_at":T})";
    }
    // "[a,b]" of the seats given.
    static std::string seats(std::initializer_list<std::string> items) {
        std::string out(1, '[');
        for (const auto& item : items) {
            // A comma is added only once out holds more than the opening bracket, so no items give
            // "[]".
            if (out.size() > 1) out += ',';
            out += item;
        }
        out += ']';
        return out;
    }
    static std::string error_of(const std::string& text) { return R"({"error":")" + text + "\"}"; }

    // SQL from outside the server, on the same file (rights changes without the roles routes).
    void sql(const std::string& text) {
        std::string error;
        // Opens a separate connection on each call, beside the one the server process keeps on the
        // file.
        auto conn = db::Connection::open(dir_.path + "/data/marovale.sqlite3", 5000, error);
        ASSERT_TRUE(conn) << error;
        ASSERT_TRUE(conn->exec_quiet(text, error)) << text << ": " << error;
    }

    // dir_ is declared before server_, so server_ is destroyed first, while its directory still
    // exists.
    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
    VoiceMember owner;
};

}  // namespace marovale::test
