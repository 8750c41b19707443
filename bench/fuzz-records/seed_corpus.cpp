// Writes the fuzzer's seed corpus: the unit tests' body table and a few inputs for each
// of the other readers, one file per input, the first byte picking the reader.

#include <cstdio>
#include <string>
#include <string_view>

#include "records_body_cases.hpp"

namespace {

// Numbers the seed files and ends up as the count printed at the end.
int written = 0;

// Each file is the selector byte followed by the input, the layout LLVMFuzzerTestOneInput splits
// apart; a file that cannot be opened is skipped, but its number is still used.
void seed(const std::string& dir, unsigned char selector, std::string_view input) {
    const std::string path = dir + "/seed-" + std::to_string(written++);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fputc(selector, f);
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    using marovale::records::testing::body_cases;
    for (const auto& c : body_cases) {
        // The case's kind is written as the selector byte, so it lands on the reader whose case
        // number matches it modulo 14.
        seed(dir, static_cast<unsigned char>(c.kind), c.body);
    }
    const std::string_view queries[] = {
        "/api/messages?channel=news&after=10", "/api/messages?channel=gen%65ral+x&after=%2B5",
        "/api/messages?after=1&after=2",       "/api/messages?channel=%E2%82x&&foo",
        "/api/mentions?after=-9223372036854775808", "/?choose=255",
        "/?choose=300x",                        "/?Choose=1&choose=%2B1",
    };
    for (std::string_view q : queries) {
        // Every query is fed to all three query readers, selectors 8, 9 and 10.
        seed(dir, 8, q);
        seed(dir, 9, q);
        seed(dir, 10, q);
    }
    for (std::string_view p : {"5", "+7", "%2B7", "abc", "%FF", "9223372036854775808", "a%20b", "%E2%82%AC"}) {
        // Selector 11 is the path parameter reader, tried both as an integer and as text.
        seed(dir, 11, p);
    }
    const std::string_view configs[] = {
        "{}",
        R"({"style":"gradient","secondary":"#000000","icon":null,"hoist":false,"rights":{"stream":true}})",
        R"(["holographic","#111111","data:image/png;base64,AA==",true,[true,false,true]])",
        R"({"style":{"solid":null},"rights":[]})",
        R"({"hoist":1})",
    };
    // Selector 12 is the role config parser.
    for (std::string_view c : configs) seed(dir, 12, c);
    for (std::string_view t : {"application/json", "application/json; charset=utf-8", "Application/Problem+JSON",
                               "text/json", "application/json;charset=\"utf-8\" ; a=b"}) {
        // Selector 13 checks the content type header against a fixed JSON body.
        seed(dir, 13, t);
    }
    std::printf("%d seeds in %s\n", written, dir.c_str());
    return 0;
}
