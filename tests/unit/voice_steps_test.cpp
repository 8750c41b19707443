/*
 * Unit tests for the voice steps: each test seeds accounts in a members database, drives
 * voice_overview_step (poll) and move_voice_member_step (move) against one VoiceState, and checks
 * both the returned snapshot and the state's entries map. The fixture gives the state a settable
 * clock before any step runs, so time passes only through advance and the tests can pin the
 * 45-second staleness edge and the joined_at and last_seen stamps. Channel upserts and deletes are
 * called directly, as the owner or another account, to check ownership, ordering, and that failed
 * storage leaves every entry where it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/records/response_records.hpp"
#include "server/voice/voice_steps.hpp"
#include "tests/unit/members_fixture.hpp"
#include "tests/unit/voice_settable_clock.hpp"

namespace marovale::voice {
namespace {

using namespace std::chrono_literals;
using members::test::MembersDb;
using members::test::rights_config;

// A database with the real schema and seeded channels, and a voice state on a clock that
// only moves when told.
struct VoiceFixture : ::testing::Test {
    MembersDb db;
    // Shared with voice.clock in SetUp; the fixture keeps its own handle so tests can call advance
    // while the steps read now().
    std::shared_ptr<test::SettableVoiceClock> clock = std::make_shared<test::SettableVoiceClock>();
    VoiceState voice;
    // Account ids are filled in SetUp and stay zero until then.
    std::int64_t owner = 0, ann = 0, bob = 0;

    void SetUp() override {
        // Has to happen before any step runs, or stamps would come from another clock.
        voice.clock = clock;
        owner = db.account("owner");
        ann = db.account("ann");
        bob = db.account("bob");
        // The tests rely on the owner holding every right, e.g. keeping a seat after connect_voice
        // is taken from @everyone.
        db.set_owner(owner);
    }

    // Polling as who also refreshes the caller's own entry and prunes stale entries, as the tests
    // below show.
    Result<records::VoiceSnapshot> poll(std::int64_t who) { return voice_overview_step(db.conn(), voice, who); }
    Result<records::VoiceSnapshot> move(std::int64_t who, std::optional<std::string> channel,
                                        std::optional<std::int64_t> member = std::nullopt,
                                        std::optional<std::string> from = std::nullopt) {
        // The display name is always "nick" plus the id; member and from name a target and the
        // channel it is expected in, and an empty channel means leave or disconnect.
        return move_voice_member_step(db.conn(), voice, MoveCommand{who, "nick" + std::to_string(who), member, from,
                                                                    channel});
    }
    // Who sits where, in snapshot order.
    static std::vector<std::pair<std::int64_t, std::string>> seats(const records::VoiceSnapshot& s) {
        std::vector<std::pair<std::int64_t, std::string>> out;
        // Keeps the snapshot's own order, so tests can check the sort.
        for (const auto& p : s.participants) out.emplace_back(p.id, p.channel);
        return out;
    }
    std::vector<std::pair<std::int64_t, std::string>> seats_in_state() {
        std::vector<std::pair<std::int64_t, std::string>> out;
        // Order comes from iterating voice.entries; the expected lists assume owner, ann and bob
        // sort in the order they were created.
        for (const auto& [id, e] : voice.entries) out.emplace_back(id, e.channel);
        return out;
    }
    // Rewrites the @everyone role (id 0) to hold only view_channels, so connect_voice must come
    // from another role or from ownership.
    void take_connect_voice_from_everyone() { db.set_config(0, rights_config({"view_channels"})); }
};

using Seats = std::vector<std::pair<std::int64_t, std::string>>;

TEST_F(VoiceFixture, PollOfAMemberOutsideVoiceAddsNobody) {
    auto s = poll(ann);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->participants.empty());
    // No move right, so can_move is false.
    EXPECT_EQ(records::to_json(*s),
              R"({"channels":[{"id":"afk","name":"AFK"},{"id":"lobby","name":"Лобби"},)"
              R"({"id":"team","name":"Тактическая"}],"participants":[],"can_move":false})");
}

TEST_F(VoiceFixture, JoinStampsJoinedAtAndRepeatingItChangesNothing) {
    auto first = move(ann, "lobby");
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->participants.size(), 1u);
    const auto& p = first->participants[0];
    EXPECT_EQ(p.id, ann);
    EXPECT_EQ(p.name, "nick" + std::to_string(ann));
    // joined_at is the clock's unix_ms at the moment of the join.
    EXPECT_EQ(p.joined_at, clock->now().unix_ms);

    clock->advance(3s);
    auto again = move(ann, "lobby");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->participants[0].joined_at, p.joined_at);
    // A repeated join to the same channel touches nothing: last_seen still holds the first join's
    // time, 3 s earlier.
    EXPECT_EQ(voice.entries.at(ann).last_seen, clock->now().mono - 3s);  // not even last_seen

    auto moved = move(ann, "team");
    ASSERT_TRUE(moved.ok());
    // Changing channel stamps a fresh joined_at but keeps the name.
    EXPECT_EQ(moved->participants[0].joined_at, clock->now().unix_ms);
    EXPECT_EQ(moved->participants[0].name, p.name);
}

TEST_F(VoiceFixture, PruneKeepsAnEntryAt44point9SecondsAndDropsItAt45) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    ASSERT_TRUE(move(bob, "team").ok());
    // 44.9 s after both joins, just under the 45 s limit.
    clock->advance(44900ms);
    ASSERT_TRUE(poll(bob).ok());  // bob keeps himself alive, ann is only looked at
    EXPECT_EQ(seats_in_state(), (Seats{{ann, "lobby"}, {bob, "team"}}));
    // Now exactly 45 s since ann's last_seen; the limit is inclusive, so this poll drops her.
    clock->advance(100ms);
    auto s = poll(bob);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(seats(*s), (Seats{{bob, "team"}}));  // the very answer no longer lists her
}

TEST_F(VoiceFixture, PollsKeepAMemberAliveButALatePollDoesNotBringItBack) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    // Four polls 40 s apart make 160 s in all, but no gap reaches 45 s, so ann stays.
    for (int i = 0; i < 4; ++i) {
        clock->advance(40s);
        ASSERT_TRUE(poll(ann).ok());
    }
    EXPECT_EQ(seats_in_state(), (Seats{{ann, "lobby"}}));
    // A 45 s gap: the poll prunes ann before answering and does not put her back.
    clock->advance(45s);
    auto s = poll(ann);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->participants.empty());
}

TEST_F(VoiceFixture, PollWithoutConnectVoiceTakesTheCallerOut) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    ASSERT_TRUE(move(owner, "team").ok());
    take_connect_voice_from_everyone();
    auto s = poll(ann);
    ASSERT_TRUE(s.ok());
    // ann has lost connect_voice, so her own poll removes her.
    EXPECT_EQ(seats(*s), (Seats{{owner, "team"}}));  // the owner keeps every right
    auto refused = move(ann, "lobby");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kTargetCannotConnect);
}

TEST_F(VoiceFixture, SnapshotListsChannelsInByteOrderAndParticipantsByAccountId) {
    // Byte order puts uppercase first: 'B' and 'Z' (0x42, 0x5A) sort before 'a' (0x61), and "b-1"
    // after "afk".
    db.exec("INSERT INTO voice_channels(id,name) VALUES ('Zed','z'),('B-2','b'),('b-1','b1')");
    ASSERT_TRUE(move(bob, "team").ok());
    ASSERT_TRUE(move(ann, "Zed").ok());
    auto s = poll(owner);
    ASSERT_TRUE(s.ok());
    std::vector<std::string> ids;
    for (const auto& c : s->channels) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B-2", "Zed", "afk", "b-1", "lobby", "team"}));
    EXPECT_EQ(seats(*s), (Seats{{ann, "Zed"}, {bob, "team"}}));
}

TEST_F(VoiceFixture, CanMoveNeedsConnectAndMoveOrOwnership) {
    std::int64_t mover = db.role("mover", rights_config({"connect_voice", "move_members"}));
    std::int64_t mover_only = db.role("move only", rights_config({"move_members"}));
    std::int64_t carl = db.account("carl");
    db.assign(ann, mover);
    db.assign(bob, mover_only);
    struct Case {
        std::int64_t who;
        bool can_move;
    } cases[] = {{owner, true}, {ann, true}, {carl, false}};
    for (const auto& c : cases) EXPECT_EQ(poll(c.who)->can_move, c.can_move) << c.who;
    // move_members alone, with @everyone's connect_voice taken away: not enough.
    take_connect_voice_from_everyone();
    // bob's role has no connect_voice, and @everyone no longer gives it.
    EXPECT_FALSE(poll(bob)->can_move);
    // ann's role carries its own connect_voice.
    EXPECT_TRUE(poll(ann)->can_move);
}

TEST_F(VoiceFixture, OwnerMovesAndDisconnectsOthers) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    // from must name the target's current channel.
    auto moved = move(owner, "afk", ann, "lobby");
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(seats(*moved), (Seats{{ann, "afk"}}));
    EXPECT_TRUE(moved->can_move);
    // from says lobby but ann now sits in afk, so the move is refused as kMemberLeft.
    auto stale = move(owner, "team", ann, "lobby");
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), kMemberLeft);
    auto gone = move(owner, std::nullopt, ann, "afk");
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->participants.empty());
}

TEST_F(VoiceFixture, RefusalsBeforeThePruneLeaveStaleEntriesAndLaterOnesFollowIt) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    // 50 s is past the 45 s limit, so ann is stale.
    clock->advance(50s);
    // 404 and 403 answer before the prune.
    EXPECT_EQ(move(owner, "nowhere", bob, "x").error(), kChannelNotFound);
    EXPECT_EQ(move(bob, "team", ann, "lobby").error(), kNoMoveRight);
    // The stale entry survives because both refusals came before the prune.
    EXPECT_EQ(seats_in_state(), (Seats{{ann, "lobby"}}));
    // A 409 is decided on the pruned map: ann is gone by then.
    EXPECT_EQ(move(owner, "team", ann, "lobby").error(), kMemberLeft);
    // The prune ran and kept its result even though this move was refused.
    EXPECT_TRUE(voice.entries.empty());
}

// A channel row whose name is not text makes the channel list unreadable while the channel
// check still passes: the move must be refused whole, not stand behind a 500.
TEST_F(VoiceFixture, UnreadableChannelListRefusesTheMoveAndChangesNothing) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    ASSERT_TRUE(move(bob, "team").ok());
    // 46 s makes ann stale; bob's poll prunes her.
    clock->advance(46s);
    ASSERT_TRUE(poll(bob).ok());  // ann is stale now, bob is fresh
    // ann rejoins fresh after being pruned.
    ASSERT_TRUE(move(ann, "lobby").ok());
    // A blob name makes reading the channel list fail while "lobby" still exists.
    db.exec("INSERT INTO voice_channels(id,name) VALUES ('broken', x'00ff')");
    // Copy kept to prove that no step below changes the map.
    const VoiceMap before = voice.entries;

    auto join = move(owner, "lobby");
    ASSERT_FALSE(join.ok());
    EXPECT_EQ(join.error(), kStorageError);
    auto pull = move(owner, "afk", bob, "team");
    ASSERT_FALSE(pull.ok());
    auto leave = move(ann, std::nullopt);
    ASSERT_FALSE(leave.ok());
    // Both entries are now past 45 s, so a successful poll would prune them.
    clock->advance(60s);
    auto polled = poll(bob);
    ASSERT_FALSE(polled.ok());
    EXPECT_EQ(polled.error(), kStorageError);
    EXPECT_EQ(voice.entries, before);  // nobody moved, left, was refreshed or was pruned
}

TEST_F(VoiceFixture, OnlyTheOwnerChangesChannels) {
    EXPECT_EQ(upsert_voice_channel(db.conn(), "new", "New", ann).error(), kNotChannelOwner);
    EXPECT_EQ(delete_voice_channel_step(db.conn(), voice, "lobby", ann).error(), kNotChannelOwner);
    // Still only the three seeded channels.
    EXPECT_EQ(db.count("SELECT count(*) FROM voice_channels"), 3);

    ASSERT_TRUE(move(ann, "lobby").ok());
    ASSERT_TRUE(upsert_voice_channel(db.conn(), "lobby", "Главная", owner).ok());  // rename keeps its members
    // Ids are case-sensitive: "New" is a separate channel from any "new", and sorts before "afk".
    ASSERT_TRUE(upsert_voice_channel(db.conn(), "New", "New", owner).ok());
    auto s = poll(ann);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(records::to_json(s->channels),
              R"([{"id":"New","name":"New"},{"id":"afk","name":"AFK"},{"id":"lobby","name":"Главная"},)"
              R"({"id":"team","name":"Тактическая"}])");
    EXPECT_EQ(seats(*s), (Seats{{ann, "lobby"}}));
}

// No owner was set, so nobody counts as the channel owner.
TEST(VoiceChannelSteps, NoOwnerYetRefusesEveryChange) {
    MembersDb db;
    VoiceState voice;
    std::int64_t ann = db.account("ann");
    EXPECT_EQ(upsert_voice_channel(db.conn(), "new", "New", ann).error(), kNotChannelOwner);
    EXPECT_EQ(delete_voice_channel_step(db.conn(), voice, "lobby", ann).error(), kNotChannelOwner);
}

TEST_F(VoiceFixture, DeletingAChannelTakesItsMembersOut) {
    // A channel whose id differs from "lobby" only in case.
    db.exec("INSERT INTO voice_channels(id,name) VALUES ('Lobby','upper')");
    ASSERT_TRUE(move(ann, "lobby").ok());
    ASSERT_TRUE(move(bob, "Lobby").ok());
    ASSERT_TRUE(move(owner, "team").ok());
    ASSERT_TRUE(delete_voice_channel_step(db.conn(), voice, "lobby", owner).ok());
    // Only members of the exact id "lobby" are taken out; bob in "Lobby" stays.
    EXPECT_EQ(seats_in_state(), (Seats{{owner, "team"}, {bob, "Lobby"}}));
    EXPECT_EQ(db.count("SELECT count(*) FROM voice_channels WHERE id='lobby'"), 0);
    // Deleting an id that does not exist still succeeds.
    EXPECT_TRUE(delete_voice_channel_step(db.conn(), voice, "no such_id!", owner).ok());
    EXPECT_EQ(move(ann, "lobby").error(), kChannelNotFound);
}

TEST_F(VoiceFixture, FailedDeleteLeavesTheMembersWhereTheyAre) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    // The trigger makes every delete on voice_channels fail.
    db.exec("CREATE TRIGGER keep BEFORE DELETE ON voice_channels BEGIN SELECT RAISE(ABORT,'kept'); END");
    EXPECT_EQ(delete_voice_channel_step(db.conn(), voice, "lobby", owner).error(), kStorageError);
    // The storage failure leaves ann seated.
    EXPECT_EQ(seats_in_state(), (Seats{{ann, "lobby"}}));
}

TEST_F(VoiceFixture, RemovalForLogoutTakesOnlyThatAccount) {
    ASSERT_TRUE(move(ann, "lobby").ok());
    ASSERT_TRUE(move(bob, "lobby").ok());
    remove_voice_participant(voice, ann);
    // Removing an account that is not in voice changes nothing.
    remove_voice_participant(voice, owner);
    EXPECT_EQ(seats_in_state(), (Seats{{bob, "lobby"}}));
}

}  // namespace
}  // namespace marovale::voice
