// Reading a message body and a role body, and writing a page of 100 messages: ours
// (straight into and out of the records) beside nlohmann-json (a document, then dump).
// Prints the time ratio of each pair at the end; above 1 means ours is faster.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/records/reading.hpp"
#include "server/records/request_records.hpp"
#include "server/records/response_records.hpp"
#include "server/records/role_records.hpp"

namespace {

using namespace marovale::records;

// Cyrillic text, escaped quotes, a newline escape and a reply id, so both readers deal with
// escapes and UTF-8.
const std::string message_body =
    R"({"text":"Всем привет! Кто сегодня вечером играет? Собираемся в 21:00, ссылка в \"games\".\n@everyone",)"
    R"("channel":"general","reply_to":104857})";

// Nested config and rights objects, so the readers walk two levels of nesting.
const std::string role_body =
    R"({"id":12,"name":"Модераторы","color":"#ff8800","config":{"style":"gradient","secondary":"#8ab7ff",)"
    R"("icon":null,"hoist":true,"rights":{"view_channels":true,"send_messages":true,"mention_everyone":true,)"
    R"("connect_voice":true,"stream":true,"move_members":true}}})";

// reply_to is set on every fourth message (25 of 100) and mention_everyone on every tenth, so both
// null and set values appear in the page.
std::vector<MessageRecord> hundred_messages() {
    std::vector<MessageRecord> page;
    for (int i = 0; i < 100; ++i) {
        MessageRecord m;
        m.id = 500000 + i;
        m.name = i % 3 ? "Анна" : "boris_the_builder";
        m.text = "Сообщение номер " + std::to_string(i) + ": встречаемся в \"лобби\" через 5 минут,\tне опаздывайте!";
        m.sent_at = 1700000000 + i * 17;
        if (i % 4 == 0) m.reply_to = 499990 + i;
        m.mention_everyone = i % 10 == 0;
        page.push_back(std::move(m));
    }
    return page;
}

// Mirrors each MessageRecord as an object with the same keys, with an absent reply_to as JSON
// null. main compares this against the parsed output of to_json, so any change to the keys to_json
// writes must be matched here.
nlohmann::json as_document(const std::vector<MessageRecord>& page) {
    nlohmann::json doc = nlohmann::json::array();
    for (const MessageRecord& m : page) {
        nlohmann::json o;
        o["id"] = m.id;
        o["name"] = m.name;
        o["text"] = m.text;
        o["sent_at"] = m.sent_at;
        o["reply_to"] = m.reply_to ? nlohmann::json(*m.reply_to) : nlohmann::json(nullptr);
        o["mention_everyone"] = m.mention_everyone;
        doc.push_back(std::move(o));
    }
    return doc;
}

// Wraps raw bytes as a complete application/json body for read_json_body.
BodyInput body(const std::string& bytes) { return BodyInput{"application/json", BodyState::complete, {}, bytes}; }

// Our reader fills a Draft, so this times parsing and mapping together, while the nlohmann side
// only builds a document.
void ours_read_message(benchmark::State& state) {
    for (auto _ : state) {
        Draft draft;
        auto refusal = read_json_body(body(message_body), draft);
        benchmark::DoNotOptimize(refusal);
        benchmark::DoNotOptimize(draft);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message_body.size()));
}

void nlohmann_read_message(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(message_body);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message_body.size()));
}

void ours_read_role(benchmark::State& state) {
    for (auto _ : state) {
        RoleDraft role;
        auto refusal = read_json_body(body(role_body), role);
        benchmark::DoNotOptimize(refusal);
        benchmark::DoNotOptimize(role);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * role_body.size()));
}

void nlohmann_read_role(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(role_body);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * role_body.size()));
}

// The page is built outside the loop, so only to_json is timed; bytes from the last iteration feed
// the throughput.
void ours_write_messages(benchmark::State& state) {
    const auto page = hundred_messages();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = to_json(page);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The document is built once before timing, so only dump is measured against to_json.
void nlohmann_write_messages(benchmark::State& state) {
    const auto doc = as_document(hundred_messages());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = doc.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(ours_read_message);
BENCHMARK(nlohmann_read_message);
BENCHMARK(ours_read_role);
BENCHMARK(nlohmann_read_role);
BENCHMARK(ours_write_messages);
BENCHMARK(nlohmann_write_messages);

// Keeps the time per iteration of every run beside the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // one time per benchmark: the median when repetitions are asked for
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            // An iteration time is kept only until a median for the same name arrives; from then
            // on the median stands and later iteration runs of that benchmark are ignored.
            if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
                times[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Time per iteration by benchmark name, in the run's time unit, read by main after all runs.
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Sanity: both sides see the same texts.
    if (nlohmann::json::parse(to_json(hundred_messages())) != as_document(hundred_messages())) {
        std::printf("write outputs differ\n");
        return 1;
    }

    bool all_faster = true;
    std::printf("\n%-16s %14s %14s %8s\n", "case", "ours (ns)", "nlohmann (ns)", "ratio");
    for (const char* name : {"read_message", "read_role", "write_messages"}) {
        const auto ours = reporter.times.find(std::string("ours_") + name);
        const auto theirs = reporter.times.find(std::string("nlohmann_") + name);
        // A pair with either side missing, as when a filter skips one, is left out and does not
        // affect the result.
        if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
        // nlohmann's time over ours: 300 ns against 100 ns gives 3.00x.
        const double ratio = theirs->second / ours->second;
        all_faster = all_faster && ratio > 1.0;
        std::printf("%-16s %14.1f %14.1f %7.2fx\n", name, ours->second, theirs->second, ratio);
    }
    std::printf("%s\n", all_faster ? "ours is faster in every case" : "ours is NOT faster in every case");
    // Exit status 1 when any compared pair is not faster; if no pair was compared, the status is
    // 0.
    return all_faster ? 0 : 1;
}
