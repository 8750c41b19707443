/*
 * forward_lines pulls bytes through a read callback into its own buffer, cuts them into lines at
 * '\n' and hands each line to a sink that returns whether to keep going. The cases feed chunks and
 * compare the lines received: a read of 0 ends the stream and a SysError stands for a read error.
 * One '\r' before the line end is removed, an unended tail is passed on only at a clean end, and a
 * line that is not well-formed UTF-8 stops the forwarding. is_valid_utf8 is then checked on its
 * own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launcher/output_lines.hpp"

namespace marovale::launcher {
namespace {

struct Chunks {
    const char* name;
    std::vector<std::string> reads;  // what each read returns; then the end of the stream
    bool fails_at_end;               // a read error in place of the end
    std::vector<std::string> lines;
    friend void PrintTo(const Chunks& c, std::ostream* os) { *os << c.name; }
};

class ForwardLines : public testing::TestWithParam<Chunks> {};

TEST_P(ForwardLines, HandsOverTheseLines) {
    const auto& c = GetParam();
    std::size_t next = 0;
    std::vector<std::string> got;
    forward_lines(
        [&](char* buffer, std::size_t size) -> platform::SysResult<std::size_t> {
            // Once the chunks run out, every further read reports the end or the error.
            if (next == c.reads.size()) {
                if (c.fails_at_end) return platform::SysError{"Input/output error (os error 5)"};
                return std::size_t{0};
            }
            const std::string& chunk = c.reads[next++];
            // The callback may fill at most size bytes; a chunk bigger than the buffer would make
            // the case itself wrong.
            EXPECT_LE(chunk.size(), size);
            chunk.copy(buffer, chunk.size());
            return chunk.size();
        },
        [&](std::string line) {
            got.push_back(std::move(line));
            // Returning true asks for more lines.
            return true;
        });
    EXPECT_EQ(got, c.lines);
}

// "Utf8SplitAcrossReads" shows the UTF-8 check runs on the whole line, not on each read;
// "InvalidUtf8StopsBeforeIt" shows a bad line ends forwarding, so the valid line after it is never
// handed on.
const Chunks kChunks[] = {
    {"WholeLines", {"one\ntwo\n"}, false, {"one", "two"}},
    {"LineSplitAcrossReads", {"Marovale Ser", "ver  |  http://127.0.0.1:7447\nSQL", "ite: x\n"}, false,
     {"Marovale Server  |  http://127.0.0.1:7447", "SQLite: x"}},
    {"CrLfLosesBoth", {"dos\r\n"}, false, {"dos"}},
    {"OnlyOneCarriageReturnGoes", {"a\r\r\n"}, false, {"a\r"}},
    {"CarriageReturnInsideStays", {"a\rb\n"}, false, {"a\rb"}},
    {"EmptyLinesCount", {"\n\nx\n"}, false, {"", "", "x"}},
    {"UnendedLastLineAtTheEnd", {"one\nlast"}, false, {"one", "last"}},
    {"UnendedLineLostOnReadError", {"one\nhalf"}, true, {"one"}},
    {"TabsQuotesAndMarkupUnchanged", {"<b>\"q\"\\\t</b>\n"}, false, {"<b>\"q\"\\\t</b>"}},
    {"Utf8SplitAcrossReads", {"Пор\xd1", "\x82 7447\n"}, false, {"Порт 7447"}},
    {"InvalidUtf8StopsBeforeIt", {"good\nbad \xff\nnever\n"}, false, {"good"}},
    {"InvalidUnendedTailIsDropped", {"good\n\xc3"}, false, {"good"}},
    {"NothingAtAll", {}, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Launcher, ForwardLines, testing::ValuesIn(kChunks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForwardLines, LinesLongerThanTheBufferArriveWhole) {
    // The reader gives at most size bytes a call, so this line spans several reads whenever the
    // buffer is smaller than 50000.
    std::string long_line(50000, 'x');
    std::string stream = long_line + "\nend\n";
    std::size_t at = 0;
    std::vector<std::string> got;
    forward_lines(
        [&](char* buffer, std::size_t size) -> platform::SysResult<std::size_t> {
            // After the last byte this returns 0, the end of the stream.
            std::size_t n = std::min(size, stream.size() - at);
            stream.copy(buffer, n, at);
            at += n;
            return n;
        },
        [&](std::string line) {
            got.push_back(std::move(line));
            return true;
        });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], long_line);
    EXPECT_EQ(got[1], "end");
}

TEST(ForwardLines, StopsWhenTheLoopIsGone) {
    int reads = 0;
    std::vector<std::string> got;
    forward_lines(
        [&](char* buffer, std::size_t) -> platform::SysResult<std::size_t> {
            ++reads;
            std::string chunk = "a\nb\n";
            chunk.copy(buffer, chunk.size());
            return chunk.size();  // would go on for ever
        },
        [&](std::string line) {
            got.push_back(std::move(line));
            // Refusing the first line must stop forwarding at once: "b" from the same chunk is not
            // handed on and no second read follows.
            return false;
        });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(got, std::vector<std::string>{"a"});
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"Сервер остановлен.", true},
        {"\xe2\x80\xa6", true},          // …
        {"\xf0\x9f\x98\x80", true},      // an emoji
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {"\xc0\xaf", false},             // overlong "/"
        {"\xe0\x80\xaf", false},         // overlong in three bytes
        {"\xed\xa0\x80", false},         // a surrogate
        {"\xf4\x90\x80\x80", false},     // past U+10FFFF
        {"\xd0", false},                 // cut short
        {"\x80", false},                 // a lone continuation byte
        {"\xd0\x41", false},             // continuation missing
        {std::string("a\0b", 3), true},  // NUL is text too
    };
    // PrintToString shows the bytes of a failing case.
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace marovale::launcher
