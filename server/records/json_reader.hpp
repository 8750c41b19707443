#pragma once
// A one-pass pull reader over a JSON text. It builds no document: the record readers
// (field_table.hpp) ask it for exactly the value they expect next and store it in place.
//
// The first fault stops everything; the reader keeps that fault with the field path in
// force when it happened, so the innermost position is the one reported.
//
// Positions. A fault is reported at the byte where the reader stopped: the first byte it
// had not consumed. A fault revealed by a byte (an unexpected character, a bad escape, a
// control character, trailing characters, a bracket over the nesting budget) stops in
// front of that byte; a value of the wrong kind stops right after a scalar (it had to be
// read to be described) and in front of a container's bracket; a missing field and a short
// array stop right after the closing bracket; a duplicate key stops right after the key;
// a text that is not UTF-8 stops after its closing quote. The end of the input is the
// position just past the last byte. Lines count from 1 and end at each line feed; columns
// count bytes from 1 (a multi-byte character takes as many columns as it has bytes; a
// carriage return is an ordinary byte).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marovale::records {

// Syntax faults are answered 400, data faults (wrong type or value, length, missing or
// duplicate field, unknown variant) 422.
enum class JsonFaultClass : std::uint8_t { syntax, data };

struct JsonFault {
    JsonFaultClass kind;
    std::string text;  // "[<path>: ]<message> at line L column C"
    friend bool operator==(const JsonFault&, const JsonFault&) = default;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) noexcept
        : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // The recorded fault; with_path false leaves the field path out of the text.
    JsonFault fault(bool with_path = true) const;
    bool failed() const noexcept { return failed_; }

    // Skips whitespace and returns the next byte, or -1 at the end of the input.
    int peek() noexcept {
        while (cur_ != end_) {
            const unsigned char c = static_cast<unsigned char>(*cur_);
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++cur_;
        }
        return -1;
    }

    // Scalars. Each returns false once a fault is recorded.
    bool read_text(std::string& out);
    bool read_i64(std::int64_t& out);
    bool read_bool(bool& out);
    // Consumes a null when one is next; leaves anything else for the caller.
    bool read_null(bool& was_null);
    // Reads a string naming one of variants, or the one-member object form {"name":null}.
    bool read_variant(std::span<const std::string_view> variants, std::size_t& index);

    // Reads and discards one value of any kind, checking its syntax only.
    bool skip_value();

    // The refusal for a value that is not of the expected kind: describes what is there
    // ("invalid type: integer `5`, expected a string"), or reports the syntax fault met
    // while reading it.
    bool refuse_kind(std::string_view expected);

    // Containers. enter() takes one level of the nesting budget and consumes the bracket
    // at the cursor; close() consumes the closing bracket and gives the level back.
    enum class Next : std::uint8_t { item, end, fault };
    bool enter();
    void close() noexcept {
        ++cur_;
        ++depth_left_;
    }
    // Object members: the next key (unescaped) or the closing brace, left unconsumed.
    Next next_key(bool& first, std::string_view& key);
    bool colon();
    // Array elements: whether another element follows; the closing bracket is left.
    Next next_element(bool first);
    // After the last wanted element of a record's array form: the array must close.
    bool end_fixed_array();
    // Only whitespace may follow the top-level value.
    bool end_of_input();

    // The field path: pushed around each value read for a key or position.
    void push_key(std::string_view key) noexcept;
    void push_index(std::size_t index) noexcept;
    void pop() noexcept { --path_size_; }

    bool fail_data(std::string message);

private:
    struct Number {
        enum class Kind : std::uint8_t { positive, negative, floating } kind;
        std::uint64_t magnitude;  // positive: the value; negative: its absolute value
        double value;             // floating
    };
    // Trivial, so the stack costs nothing until used.
    struct Segment {
        const char* key;  // null for an index segment
        std::size_t size_or_index;
    };

    bool fail(std::string_view message);
    bool record(JsonFaultClass kind, std::string message);
    bool ident(std::string_view rest);
    bool scan_string(std::string_view& out, std::string& scratch, bool decode);
    bool escape(std::string& scratch, bool decode);
    bool hex4(std::uint32_t& out);
    bool parse_number(Number& out);
    bool skip_integer();
    bool read_identifier(std::span<const std::string_view> variants, std::size_t& index);
    std::string path_text() const;

    const char* begin_;
    const char* cur_;
    const char* end_;
    int depth_left_ = 128;

    static constexpr std::size_t kPathCapacity = 130;
    Segment path_[kPathCapacity];
    std::size_t path_size_ = 0;

    std::string key_scratch_;
    std::string text_scratch_;

    bool failed_ = false;
    JsonFaultClass fault_kind_ = JsonFaultClass::syntax;
    std::string fault_message_;
    std::string fault_path_;
    std::size_t fault_offset_ = 0;
};

// Formats a double the way faults show floating-point numbers: the shortest digits that
// read back to the same value, "1.0", "100.0", "1e20", "1.5e-7", "-0.0".
std::string format_float(double value);

// The debug form of a text inside a fault: double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted_for_fault(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace marovale::records
