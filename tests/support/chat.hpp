#pragma once
// A running server with an owner and members whose chat rights are set through roles, and
// short forms of the chat calls. @everyone holds no chat right here, so every member has
// exactly the rights of the roles a test gives it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {

struct ChatRights {
    bool view = false, send = false, mention = false;
};

struct ChatMember {
    std::string name;
    std::int64_t id = 0;
    std::string cookie;
};

inline std::string chat_error(const std::string& text) { return R"({"error":")" + text + "\"}"; }

inline constexpr const char* kChannelNotFoundText = "Текстовый канал не найден.";
inline constexpr const char* kBadTextText = "Введите сообщение длиной до 2000 символов.";
inline constexpr const char* kCannotPostText = "Нет права отправлять сообщения в этот канал.";
inline constexpr const char* kCannotReadText = "Нет права читать этот канал.";
inline constexpr const char* kReplyMissingText = "Исходное сообщение отсутствует в этом канале.";
inline constexpr const char* kSignInText = "Войдите в аккаунт.";

inline std::string rights_json(ChatRights r) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string(R"({"view_channels":)") + b(r.view) + R"(,"send_messages":)" + b(r.send) +
           R"(,"mention_everyone":)" + b(r.mention) + "}";
}

// A text as the server's answers write it: \b \t \n \f \r short escapes, other controls
// as lower-case \u00xx, everything else as it is.
inline std::string answer_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The id of every {"id":N record of a message list, in order.
inline std::vector<std::int64_t> message_ids(const std::string& body) {
    std::vector<std::int64_t> ids;
    static const std::regex id(R"re(\{"id":(-?\d+),)re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoll((*it)[1]));
    return ids;
}

inline std::int64_t first_id(const std::string& body) {
    auto ids = message_ids(body);
    return ids.empty() ? -1 : ids.front();
}

class ChatServer : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        owner_ = member("owner");
        ASSERT_EQ(setup_server(port(), owner_.cookie, "Chat test").status, 201);
        auto r = json_call(port(), "POST", "/api/roles",
                           R"({"id":0,"name":"@everyone","color":"#a2a4b3","config":{"hoist":false,"rights":{}}})",
                           owner_.cookie);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    void start() {
        server_.reset();
        server_ = std::make_unique<ServerProcess>(dir_.path + "/data");
        ASSERT_TRUE(server_->ready()) << server_->stderr_text();
    }
    // Stops gracefully and starts again on the same data folder; sessions outlive it, but the
    // cookie name carries the port, so every member signs in again.
    void restart(std::vector<ChatMember*> members) {
        server_->signal(SIGINT);
        ASSERT_EQ(server_->wait(), 0);
        start();
        for (auto* m : members) m->cookie = login_account(port(), m->name);
    }
    std::uint16_t port() const { return server_->port(); }

    ChatMember member(const std::string& name) {
        auto reply = json_call(port(), "POST", "/api/account/register",
                               "{\"name\":" + json_text(name) + R"(,"password":"password123"})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(reply.body, m, std::regex(R"re("id":(-?\d+))re"))) << reply.body;
        return {name, m.empty() ? 0 : std::stoll(m[1]), session_cookie_of(reply).value_or("")};
    }

    // A member with a role of its own that grants exactly these rights.
    ChatMember member_with(const std::string& name, ChatRights rights) {
        ChatMember m = member(name);
        auto role = json_call(port(), "POST", "/api/roles",
                              "{\"name\":" + json_text("role " + name) + R"(,"color":"#336699","config":{"rights":)" +
                                  rights_json(rights) + "}}",
                              owner_.cookie);
        EXPECT_EQ(role.status, 200) << role.body;
        std::smatch id;
        EXPECT_TRUE(std::regex_search(role.body, id, std::regex(R"re(^\{"id":(\d+))re"))) << role.body;
        auto assigned = json_call(port(), "PUT", "/api/members/" + std::to_string(m.id) + "/roles",
                                  "{\"roles\":[" + std::string(id.empty() ? "0" : id[1].str()) + "]}", owner_.cookie);
        EXPECT_EQ(assigned.status, 204) << assigned.body;
        return m;
    }

    HttpReply post(const ChatMember& who, const std::string& body) {
        return json_call(port(), "POST", "/api/messages", body, who.cookie);
    }
    HttpReply say(const ChatMember& who, const std::string& text, const std::string& channel = "general") {
        return post(who, "{\"text\":" + json_text(text) + ",\"channel\":" + json_text(channel) + "}");
    }
    HttpReply get(const ChatMember& who, const std::string& target) {
        return request(port(), {.method = "GET", .target = target, .headers = {{"Cookie", who.cookie}}});
    }

    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
    ChatMember owner_;
};

}  // namespace marovale::test
