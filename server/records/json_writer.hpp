#pragma once
// Compact JSON into one growing buffer: no blank or line break anywhere, separators
// placed by the writer itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace marovale::records {

class JsonWriter {
public:
    JsonWriter() { out_.reserve(128); }

    void begin_object() { open('{'); }
    void end_object() { shut('}'); }
    void begin_array() { open('['); }
    void end_array() { shut(']'); }

    // The separator when one is due, the key as a JSON string, then the colon.
    void key(std::string_view name);
    // The same for a key known to need no escape (the keys of field tables).
    void plain_key(std::string_view name) {
        separate();
        out_.push_back('"');
        out_.append(name);
        out_.append("\":", 2);
        comma_ = false;
    }

    void string(std::string_view text);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value);
    void null();

    const std::string& text() const noexcept { return out_; }
    std::string take() noexcept { return std::move(out_); }

private:
    void separate() {
        if (comma_) out_.push_back(',');
    }
    void open(char c) {
        separate();
        out_.push_back(c);
        comma_ = false;
    }
    void shut(char c) {
        out_.push_back(c);
        comma_ = true;
    }
    void quoted(std::string_view text);

    std::string out_;
    bool comma_ = false;
};

}  // namespace marovale::records
