/*
 * Tests the voice rules that work on plain values: channel id and name checks, pruning of entries
 * not seen for 45 seconds, removal from the VoiceMap, and moves decided in two stages. check_move
 * consults only the MoveLookups, which give rights by account id and say whether a channel exists,
 * and returns the caller's rights or an error; apply_move then changes the map using a VoiceStamp.
 * The tests call them in that order and demand that any refusal leave the map as it was. Times are
 * steady_clock points built from the clock's epoch, so no test reads a real clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/voice/voice_rules.hpp"

namespace marovale::voice {
namespace {

using namespace std::chrono_literals;
using members::MemberRights;
using Clock = std::chrono::steady_clock;

// Ids are 1 to 64 bytes of ASCII letters in either case, digits and hyphens; the check goes byte
// by byte, so any non-ASCII byte or an embedded NUL refuses the id.
TEST(VoiceChannelId, AcceptsOnlyShortAsciiLettersDigitsAndHyphens) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"lobby", true},
        {"item-0a1b2c3d-ffffffff", true},
        {"Lobby", true},
        {"0-9-A-z", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"a_b", false},
        {"a b", false},
        {"a.b", false},
        {"a/b", false},
        {"лобби", false},
        {"lobby\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_channel_id(c.id), c.valid) << '"' << c.id << '"';
}

// channel_name trims Unicode White_Space at both ends and returns nullopt when nothing is left or
// more than 100 code points remain; the count is taken after trimming and in code points, so 100
// two-byte characters (200 bytes) pass and 101 fail.
TEST(VoiceChannelName, IsTrimmedOfUnicodeSpaceAndCountedInCodePoints) {
    std::string cyr100, cyr101;
    for (int i = 0; i < 100; ++i) cyr100 += "ж";
    cyr101 = cyr100 + "ж";
    struct Case {
        std::string raw;
        std::optional<std::string> stored;
    } cases[] = {
        {"Лобби", "Лобби"},
        {"  Team room \t\n", "Team room"},
        {"\xE3\x80\x80Wide\xC2\xA0", "Wide"},            // U+3000 and U+00A0 are White_Space
        {"\xE2\x80\x8BZero\xE2\x80\x8B", "\xE2\x80\x8BZero\xE2\x80\x8B"},  // U+200B is not
        {"a\x01" "b", "a\x01" "b"},                     // control characters are allowed
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\xE2\x80\xA8\xE3\x80\x80", std::nullopt},
        {std::string(100, 'x'), std::string(100, 'x')},
        {std::string(101, 'x'), std::nullopt},
        {cyr100, cyr100},                                // 200 bytes, 100 characters
        {cyr101, std::nullopt},
        {"  " + cyr100 + "  ", cyr100},                  // spaces around do not count
    };
    for (const auto& c : cases) EXPECT_EQ(channel_name(c.raw), c.stored) << '"' << c.raw << '"';
}

// Entry 7 was last seen at seen and pruning runs at seen + elapsed, so it goes once elapsed
// reaches 45 s, while 45 s less 1 ns keeps it. With -5 s the check runs before entry 7's last
// sighting and keeps it; entry 8 is stamped at the check time itself.
TEST(VoicePrune, DropsEntriesOnlyFromFortyFiveWholeSecondsOn) {
    const Clock::time_point seen = Clock::time_point{} + 100h;
    struct Case {
        Clock::duration elapsed;
        bool stale;
    } cases[] = {
        {0s, false},  {1ms, false},   {44s, false}, {44900ms, false}, {45s - 1ns, false},
        {45s, true},  {45001ms, true}, {10min, true}, {-5s, false},  // a later last_seen counts as now
    };
    for (const auto& c : cases) {
        VoiceMap map{{7, VoiceEntry{"a", "lobby", 7, 1, seen}}, {8, VoiceEntry{"b", "team", 8, 1, seen + c.elapsed}}};
        prune_stale_participants(map, seen + c.elapsed);
        EXPECT_EQ(map.count(7), c.stale ? 0u : 1u) << std::chrono::nanoseconds(c.elapsed).count() << " ns";
        EXPECT_EQ(map.count(8), 1u);  // just seen
    }
}

TEST(VoiceRemoval, TakesOutOneAccountOrEveryoneOfOneChannel) {
    const Clock::time_point t{};
    VoiceMap map{{1, {"a", "lobby", 1, 0, t}}, {2, {"b", "Lobby", 2, 0, t}}, {3, {"c", "lobby", 3, 0, t}},
                 {4, {"d", "team", 4, 0, t}}};
    remove_channel_participants(map, "lobby");  // byte for byte: "Lobby" stays
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.count(2) && map.count(4));
    remove_voice_participant(map, 4);
    remove_voice_participant(map, 99);  // nobody: nothing happens
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, 2);
}

// The move rules, one row per road. Account 1 is the caller, 2 the target.
constexpr MemberRights kNone{};
constexpr MemberRights kConnect{.connect_voice = true};
// kMoveOnly has move_members without connect_voice, which the move rules treat as no move right at
// all.
constexpr MemberRights kMoveOnly{.move_members = true};
constexpr MemberRights kMover{.connect_voice = true, .move_members = true};

// kThen stamps seats that existed before a move; kNow, ten seconds later on both the steady clock
// and the unix millisecond clock, is the stamp apply_move must give to what it writes.
const Clock::time_point kThen = Clock::time_point{} + 50h;
const VoiceStamp kNow{kThen + 10s, 1'700'000'010'000};

enum class When { then, now };
// Seat describes one expected entry briefly; When picks its stamp, so an after-seat marked now
// shows an entry apply_move wrote and a then seat one it left alone.
struct Seat {
    std::int64_t id;
    const char* name;
    const char* channel;
    When when = When::then;
};
// VoiceEntry takes name, channel, account id, unix milliseconds and steady time in that order; a
// then seat gets 1'700'000'000'000, which is 10'000 ms before kNow's unix value.
VoiceEntry entry(const Seat& s) {
    bool now = s.when == When::now;
    return {s.name, s.channel, s.id, now ? kNow.unix_ms : 1'700'000'000'000, now ? kNow.mono : kThen};
}
VoiceMap map_of(const std::vector<Seat>& seats) {
    VoiceMap m;
    for (const auto& s : seats) m.emplace(s.id, entry(s));
    return m;
}

// An empty member_id targets the caller, from is where the caller believes the target sits, and an
// empty channel means leaving or disconnecting.
struct MoveCase {
    const char* what;
    MemberRights caller, target;
    std::optional<std::int64_t> member_id;
    std::optional<std::string> from, channel;
    std::vector<Seat> before;
    std::optional<ApiError> error;
    std::vector<Seat> after;  // ignored when refused: the map must equal before
};

TEST(VoiceMoveRules, DecideInTheirOrderAndChangeNothingWhenRefused) {
    // self is an empty optional and me is the caller's own id 1; both take the own-move path.
    const std::optional<std::int64_t> self, other = 2, me = 1;
    const std::nullopt_t none = std::nullopt;
    // In these rows a move into the channel one already sits in keeps the entry's old stamp, and a
    // channel change keeps the old display name rather than the command's "Caller", which only a
    // new entry takes.
    const MoveCase cases[] = {
        // Joining and changing one's own channel: own connect_voice.
        {"join", kConnect, kNone, self, none, "lobby", {}, none, {{1, "Caller", "lobby", When::now}}},
        {"join without the right", kMoveOnly, kNone, self, none, "lobby", {}, kTargetCannotConnect, {}},
        {"join a missing channel", kConnect, kNone, self, none, "nowhere", {}, kChannelNotFound, {}},
        {"join the channel one sits in", kConnect, kNone, self, none, "lobby", {{1, "Old", "lobby"}}, none,
         {{1, "Old", "lobby"}}},
        {"change channel keeps the name", kConnect, kNone, self, none, "team", {{1, "Old", "lobby"}}, none,
         {{1, "Old", "team", When::now}}},
        {"own move ignores a wrong from", kConnect, kNone, self, "afk", "team", {{1, "Old", "lobby"}}, none,
         {{1, "Old", "team", When::now}}},
        {"member_id of oneself is oneself", kConnect, kNone, me, none, "team", {{1, "Old", "lobby"}}, none,
         {{1, "Old", "team", When::now}}},
        {"own channel change without the right", kNone, kNone, self, none, "team", {{1, "Old", "lobby"}},
         kTargetCannotConnect, {}},
        // Leaving oneself: nothing needed.
        {"leave", kNone, kNone, self, none, none, {{1, "Old", "lobby"}, {2, "T", "team"}}, none, {{2, "T", "team"}}},
        {"leave while not in voice", kNone, kNone, self, none, none, {{2, "T", "team"}}, none, {{2, "T", "team"}}},
        // Moving another member: both own rights, the target's connect_voice, the target where `from` says.
        {"move other", kMover, kConnect, other, "lobby", "team", {{1, "Old", "afk"}, {2, "T", "lobby"}}, none,
         {{1, "Old", "afk"}, {2, "T", "team", When::now}}},
        {"move other by a mover outside voice", kMover, kConnect, other, "lobby", "team", {{2, "T", "lobby"}}, none,
         {{2, "T", "team", When::now}}},
        {"move other into its own channel", kMover, kConnect, other, "lobby", "lobby", {{2, "T", "lobby"}}, none,
         {{2, "T", "lobby"}}},
        {"mover without connect_voice", kMoveOnly, kConnect, other, "lobby", "team", {{2, "T", "lobby"}},
         kNoMoveRight, {}},
        {"mover without move_members", kConnect, kConnect, other, "lobby", "team", {{2, "T", "lobby"}},
         kNoMoveRight, {}},
        {"target without connect_voice", kMover, kMoveOnly, other, "lobby", "team", {{2, "T", "lobby"}},
         kTargetCannotConnect, {}},
        {"target moved on meanwhile", kMover, kConnect, other, "lobby", "afk", {{2, "T", "team"}}, kMemberLeft, {}},
        {"move without from", kMover, kConnect, other, none, "afk", {{2, "T", "team"}}, kMemberLeft, {}},
        {"target not in voice is not pulled in", kMover, kConnect, other, "lobby", "team", {{1, "Old", "lobby"}},
         kMemberLeft, {}},
        // Disconnecting another member: both own rights, the target where `from` says; no right of the target.
        {"disconnect other", kMover, kNone, other, "team", none, {{1, "Old", "team"}, {2, "T", "team"}}, none,
         {{1, "Old", "team"}}},
        {"disconnect with a wrong from", kMover, kNone, other, "lobby", none, {{2, "T", "team"}}, kMemberLeft, {}},
        {"disconnect without from", kMover, kNone, other, none, none, {{2, "T", "team"}}, kMemberLeft, {}},
        {"disconnect a member not in voice", kMover, kNone, other, "team", none, {}, kMemberLeft, {}},
        {"disconnect without move_members", kConnect, kNone, other, "team", none, {{2, "T", "team"}}, kNoMoveRight,
         {}},
        // Which refusal wins: mover's right, target's right, channel, whereabouts.
        {"all wrong: the mover's right first", kConnect, kNone, other, "x", "nowhere", {}, kNoMoveRight, {}},
        {"then the target's right", kMover, kNone, other, "x", "nowhere", {}, kTargetCannotConnect, {}},
        {"then the channel, even for a member gone", kMover, kConnect, other, "x", "nowhere", {}, kChannelNotFound,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rights lookup answers the caller's rights for id 1 and the target's for any other
        // id; the channel lookup knows only lobby, team and afk.
        MoveLookups lookups{
            [&](std::int64_t id) -> Result<MemberRights> { return id == 1 ? c.caller : c.target; },
            [](std::string_view ch) -> Result<bool> { return ch == "lobby" || ch == "team" || ch == "afk"; }};
        // The command holds caller id, caller name, member_id, from and channel, in that order.
        MoveCommand move{1, "Caller", c.member_id, c.from, c.channel};
        VoiceMap map = map_of(c.before);
        Status status = ok_status();
        // apply_move may refuse too: check_move never sees the map, so a target that has moved on
        // (kMemberLeft) can only be noticed there.
        auto checked = check_move(move, lookups);
        if (!checked) {
            status = checked.error();
        } else {
            // A passing check returns the caller's rights.
            EXPECT_EQ(*checked, c.caller);
            status = apply_move(map, move, kNow);
        }
        if (c.error) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), *c.error);
            // A refusal from either stage must leave the map exactly as built from before.
            EXPECT_EQ(map, map_of(c.before));
        } else {
            ASSERT_TRUE(status.ok()) << status.error().message;
            EXPECT_EQ(map, map_of(c.after));
        }
    }
}

// An error returned by either lookup comes back from check_move unchanged.
TEST(VoiceMoveRules, StorageFailuresOfTheChecksArePassedOn) {
    const ApiError failed = kStorageError;
    MoveCommand join{1, "Caller", std::nullopt, std::nullopt, "lobby"};
    MoveLookups broken_rights{[&](std::int64_t) -> Result<MemberRights> { return failed; },
                              [](std::string_view) -> Result<bool> { return true; }};
    MoveLookups broken_channels{[](std::int64_t) -> Result<MemberRights> { return kMover; },
                                [&](std::string_view) -> Result<bool> { return failed; }};
    EXPECT_EQ(check_move(join, broken_rights).error(), failed);
    EXPECT_EQ(check_move(join, broken_channels).error(), failed);
    // Leaving asks nothing of the channel table.
    MoveCommand leave{1, "Caller", std::nullopt, std::nullopt, std::nullopt};
    // broken_channels still answers rights, so this shows that only the channel lookup is skipped
    // for leaving.
    EXPECT_TRUE(check_move(leave, broken_channels).ok());
}

TEST(VoiceCanMove, NeedsBothConnectAndMove) {
    EXPECT_TRUE(can_move(kMover));
    EXPECT_FALSE(can_move(kMoveOnly));
    EXPECT_FALSE(can_move(kConnect));
    EXPECT_FALSE(can_move(kNone));
}

}  // namespace
}  // namespace marovale::voice
