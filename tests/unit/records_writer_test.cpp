// The JSON answers: compact, every key in declared order, absent optionals as null, the
// string escapes and the number forms; checked as whole texts and by reading them back.

#include <gtest/gtest.h>

#include <string>

#include "server/records/request_records.hpp"
#include "server/records/response_records.hpp"

namespace marovale::records {
namespace {

// The explicit length 12 keeps the embedded \0 and the 0x7F byte that follows it in the string.
TEST(JsonWriter, StringEscapes) {
    // quote, backslash, the five short escapes, other controls as \u00xx in lower case;
    // solidus, U+007F, C1 controls, Cyrillic and characters beyond the BMP as they are
    const std::string text = std::string("\"\\/\b\t\n\f\r\x01\x1f\0\x7f", 12) + "\xc2\x85привет😀";
    JsonWriter w;
    w.string(text);
    EXPECT_EQ(w.text(), "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\x7f\xc2\x85привет😀\"");
}

// The writer places commas itself, between array items and between key/value pairs, so callers
// only open, close, name keys and write values; the case also covers both int64 limits, UINT64_MAX
// through unsigned_integer, and empty containers.
TEST(JsonWriter, NumbersAndSeparators) {
    JsonWriter w;
    w.begin_array();
    w.integer(INT64_MIN);
    w.integer(INT64_MAX);
    w.integer(0);
    w.integer(-1);
    w.unsigned_integer(UINT64_MAX);
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_object();
    w.key("k");
    w.begin_array();
    w.integer(1);
    w.end_array();
    w.key("e");
    w.string("");
    w.end_object();
    w.end_array();
    // The expected text has a comma after every value but the last in each container, and none
    // right after an opening bracket.
    EXPECT_EQ(w.text(),
              "[-9223372036854775808,9223372036854775807,0,-1,18446744073709551615,true,null,{},[],"
              R"({"k":[1],"e":""}])");
}

// Non-ASCII text inside an error message is written unescaped, and HealthBody{} carries fixed
// values for both of its keys.
TEST(Answers, ErrorAndHealthBodies) {
    EXPECT_EQ(to_json(ErrorBody{"Ошибка хранилища сообщений."}), R"({"error":"Ошибка хранилища сообщений."})");
    EXPECT_EQ(to_json(HealthBody{}), R"({"app":"marovale","status":"ok"})");
    EXPECT_EQ(to_json(CurrentAccount{7, "ann"}), R"({"id":7,"name":"ann"})");
}

TEST(Answers, MessagesKeepEveryKey) {
    // Message keys come in the order id, name, text, sent_at, reply_to, mention_everyone; an empty
    // reply_to is written as null rather than dropped.
    const MessageRecord plain{12, "ann", "hi", 1700000000, std::nullopt, false};
    EXPECT_EQ(to_json(plain),
              R"({"id":12,"name":"ann","text":"hi","sent_at":1700000000,"reply_to":null,"mention_everyone":false})");
    // A negative sent_at keeps its sign, and the text escapes follow the same rules as
    // JsonWriter::string.
    const MessageRecord reply{13, "bob", "a\"b\\c\td\ne\x01ж", -5, 12, true};
    EXPECT_EQ(to_json(reply), R"({"id":13,"name":"bob","text":"a\"b\\c\td\ne\u0001ж","sent_at":-5,"reply_to":12,)"
                              R"("mention_everyone":true})");
    // A vector of records is written as brackets around the records' own texts joined by commas,
    // and an empty one as [].
    EXPECT_EQ(to_json(std::vector<MessageRecord>{}), "[]");
    EXPECT_EQ(to_json(std::vector<MessageRecord>{plain, reply}),
              "[" + to_json(plain) + "," + to_json(reply) + "]");
}

TEST(Answers, MentionPage) {
    EXPECT_EQ(to_json(MentionPage{-3, {}}), R"({"cursor":-3,"items":[]})");
    EXPECT_EQ(to_json(MentionPage{9, {{8, "news", "ann"}, {9, "games", "bob"}}}),
              R"({"cursor":9,"items":[{"id":8,"channel":"news","name":"ann"},{"id":9,"channel":"games","name":"bob"}]})");
}

// A default MemberDirectory still writes every key: owner_id as null, empty lists, and all six
// rights false.
TEST(Answers, MemberDirectory) {
    MemberDirectory before_setup;
    EXPECT_EQ(to_json(before_setup),
              R"({"owner_id":null,"members":[],"roles":[],"rights":{"view_channels":false,"send_messages":false,)"
              R"("mention_everyone":false,"connect_voice":false,"stream":false,"move_members":false}})");

    MemberDirectory d;
    d.owner_id = 1;
    d.members = {{1, "ann", true, {}}, {2, "bob", false, {3, 4}}};
    RoleConfig config;
    config.style = RoleStyle::gradient;
    config.icon = "data:image/png;base64,AA==";
    d.roles = {{3, "Mods", "#ff0000", config}};
    d.rights.view_channels = true;
    d.rights.move_members = true;
    // Each role's config is nested through role_config_json, so the directory carries the same
    // settings text as storage.
    EXPECT_EQ(to_json(d),
              R"({"owner_id":1,"members":[{"id":1,"name":"ann","online":true,"roles":[]},)"
              R"({"id":2,"name":"bob","online":false,"roles":[3,4]}],)"
              R"("roles":[{"id":3,"name":"Mods","color":"#ff0000","config":)" +
                  role_config_json(config) +
                  R"(}],"rights":{"view_channels":true,"send_messages":false,"mention_everyone":false,)"
                  R"("connect_voice":false,"stream":false,"move_members":true}})");
}

TEST(Answers, VoiceSnapshot) {
    EXPECT_EQ(to_json(VoiceSnapshot{{{"lobby", "Лобби"}}, {}, false}),
              R"({"channels":[{"id":"lobby","name":"Лобби"}],"participants":[],"can_move":false})");
    // joined_at is unsigned, so its largest value is written in full without a sign.
    const VoiceSnapshot full{{{"a", "A"}, {"b", "B"}}, {{5, "ann", "b", 18446744073709551615ULL}}, true};
    EXPECT_EQ(to_json(full), R"({"channels":[{"id":"a","name":"A"},{"id":"b","name":"B"}],)"
                             R"("participants":[{"id":5,"name":"ann","channel":"b","joined_at":18446744073709551615}],)"
                             R"("can_move":true})");
}

// A record written into a larger text takes its place among the separators around it.
TEST(Answers, RecordsWrittenInsideALargerText) {
    // write_json appends a record into a writer that is already open, so the record follows the
    // key just written and the next key still gets its comma.
    const MessageRecord m{1, "a", "b", 2, 3, true};
    JsonWriter w;
    w.begin_object();
    w.key("first");
    write_json(w, m);
    w.key("list");
    write_json(w, std::vector<MentionRecord>{{8, "news", "ann"}});
    w.key("n");
    w.integer(1);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"first":{"id":1,"name":"a","text":"b","sent_at":2,"reply_to":3,"mention_everyone":true},)"
                        R"("list":[{"id":8,"channel":"news","name":"ann"}],"n":1})");
}

// Texts written by the writer read back unchanged through the reader.
TEST(Answers, TextsSurviveTheReader) {
    // The input holds every byte from 0x01 to 0x7F, then a NUL, then multibyte characters, so
    // every escape and every pass-through path is read back.
    std::string all_bytes;
    for (int c = 1; c < 0x80; ++c) all_bytes.push_back(static_cast<char>(c));
    all_bytes.push_back('\0');
    all_bytes += "ж€😀";
    ChannelName in{all_bytes};
    const std::string text = to_json(in);
    ChannelName out;
    // read_json gives a false value when reading succeeds, hence ASSERT_FALSE before the name is
    // compared.
    ASSERT_FALSE(read_json(text, out));
    EXPECT_EQ(out.name, all_bytes);
}

}  // namespace
}  // namespace marovale::records
