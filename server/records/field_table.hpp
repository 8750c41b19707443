#pragma once
// Field tables: a record is a plain struct, and beside it one table names its keys, in
// declared order, with the presence rule of each. The same table drives the JSON reader
// (object and array form) and the JSON writer, so adding a record is a few lines:
//
//     struct Draft { std::string text; std::optional<std::string> channel; ... };
//     inline constexpr FieldEntry draft_fields[] = {
//         field<&Draft::text>("text"),
//         field<&Draft::channel>("channel"),
//     };
//     template <> inline constexpr RecordTable record_table<Draft>{"Draft", draft_fields};
//
// The value kind of a field follows from its member type: std::string (text),
// std::int64_t, std::uint64_t (written only), bool, std::vector<T> (list), std::optional<T>
// (or null), an enumeration with an enum_table, a nested record with a record_table, and
// std::string_view for texts that are only written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "server/records/json_reader.hpp"
#include "server/records/json_writer.hpp"

namespace marovale::records {

// required: the key must be there (null is a wrong type); optional: absent or null is
// none; defaulted: absent keeps the record's default member value (null is a wrong type).
enum class Presence : std::uint8_t { required, optional, defaulted };

// How a record read from an array of its fields treats a short array: every position is
// needed, or missing trailing positions keep their defaults.
enum class ArrayForm : std::uint8_t { every_position, trailing_defaults };

struct FieldEntry {
    std::string_view key;
    Presence presence;
    bool (*read)(JsonReader&, void* record);  // null for a value kind that is only written
    void (*write)(JsonWriter&, const void* record);
};

struct RecordTable {
    std::string_view name;  // shown as "struct <name>" in faults
    std::span<const FieldEntry> fields;
    ArrayForm array_form = ArrayForm::every_position;
};

struct EnumTable {
    std::string_view name;
    std::span<const std::string_view> variants;  // in declared order; the value is the index
};

template <class T>
inline constexpr RecordTable record_table{};
template <class E>
inline constexpr EnumTable enum_table{};

template <class T>
concept TabledRecord = !record_table<T>.fields.empty();
template <class E>
concept TabledEnum = std::is_enum_v<E> && !enum_table<E>.variants.empty();

// The type-erased halves, shared by every record.
bool read_record(JsonReader& reader, const RecordTable& table, void* record);
void write_record(JsonWriter& writer, const RecordTable& table, const void* record);

// Reads one whole JSON text as the record (only whitespace around it). with_path false
// leaves the field path out of the fault text (stored texts have no path to show).
std::optional<JsonFault> read_json(std::string_view text, const RecordTable& table, void* record,
                                   bool with_path = true);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
inline constexpr bool always_false = false;

template <class M>
struct member_of;
template <class C, class V>
struct member_of<V C::*> {
    using record = C;
    using value = V;
};
}  // namespace detail

template <class T>
constexpr bool readable() {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, bool>) {
        return true;
    } else if constexpr (detail::is_optional<T>::value || detail::is_vector<T>::value) {
        return readable<typename T::value_type>();
    } else {
        return TabledEnum<T> || TabledRecord<T>;
    }
}

template <class T>
bool read_value(JsonReader& r, T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return r.read_text(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return r.read_i64(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(value);
    } else if constexpr (detail::is_optional<T>::value) {
        bool was_null;
        if (!r.read_null(was_null)) return false;
        if (was_null) {
            value.reset();
            return true;
        }
        return read_value(r, value.emplace());
    } else if constexpr (detail::is_vector<T>::value) {
        if (r.peek() != '[') return r.refuse_kind("a sequence");
        if (!r.enter()) return false;
        value.clear();
        for (std::size_t i = 0;; ++i) {
            const auto next = r.next_element(i == 0);
            if (next == JsonReader::Next::fault) return false;
            if (next == JsonReader::Next::end) break;
            r.push_index(i);
            if (!read_value(r, value.emplace_back())) return false;
            r.pop();
        }
        r.close();
        return true;
    } else if constexpr (TabledEnum<T>) {
        std::size_t index = 0;
        if (!r.read_variant(enum_table<T>.variants, index)) return false;
        value = static_cast<T>(index);
        return true;
    } else if constexpr (TabledRecord<T>) {
        return read_record(r, record_table<T>, &value);
    } else {
        static_assert(detail::always_false<T>, "no JSON reader for this member type");
    }
}

template <class T>
void write_value(JsonWriter& w, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.integer(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        w.unsigned_integer(value);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        w.string(value);
    } else if constexpr (detail::is_optional<T>::value) {
        if (value)
            write_value(w, *value);
        else
            w.null();
    } else if constexpr (detail::is_vector<T>::value) {
        w.begin_array();
        for (const auto& item : value) write_value(w, item);
        w.end_array();
    } else if constexpr (TabledEnum<T>) {
        w.string(enum_table<T>.variants[static_cast<std::size_t>(value)]);
    } else if constexpr (TabledRecord<T>) {
        write_record(w, record_table<T>, &value);
    } else {
        static_assert(detail::always_false<T>, "no JSON writer for this member type");
    }
}

template <auto Member>
bool read_member(JsonReader& r, void* record) {
    using Of = detail::member_of<decltype(Member)>;
    return read_value(r, static_cast<typename Of::record*>(record)->*Member);
}

template <auto Member>
void write_member(JsonWriter& w, const void* record) {
    using Of = detail::member_of<decltype(Member)>;
    write_value(w, static_cast<const typename Of::record*>(record)->*Member);
}

template <auto Member>
constexpr FieldEntry field(std::string_view key, Presence presence) {
    // Keys are written without escaping; a key that would need it stops the table's
    // constant evaluation.
    for (const char c : key) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) throw "field key needs escaping";
    }
    using V = typename detail::member_of<decltype(Member)>::value;
    FieldEntry entry{key, presence, nullptr, &write_member<Member>};
    if constexpr (readable<V>()) entry.read = &read_member<Member>;
    return entry;
}

// Presence from the member type: std::optional is optional, anything else required.
template <auto Member>
constexpr FieldEntry field(std::string_view key) {
    using V = typename detail::member_of<decltype(Member)>::value;
    return field<Member>(key, detail::is_optional<V>::value ? Presence::optional : Presence::required);
}

template <class T>
constexpr bool every_field_readable() {
    return std::all_of(record_table<T>.fields.begin(), record_table<T>.fields.end(),
                       [](const FieldEntry& f) { return f.read != nullptr; });
}

// A fresh record read from a whole JSON text.
template <TabledRecord T>
std::optional<JsonFault> read_json(std::string_view text, T& out, bool with_path = true) {
    static_assert(every_field_readable<T>());
    out = T{};
    return read_json(text, record_table<T>, &out, with_path);
}

template <class T>
void write_json(JsonWriter& w, const T& value) {
    write_value(w, value);
}

// The compact JSON text of a record, or of a list of records (a bare array).
template <class T>
std::string to_json(const T& value) {
    JsonWriter w;
    write_value(w, value);
    return w.take();
}

}  // namespace marovale::records
