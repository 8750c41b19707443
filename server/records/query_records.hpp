#pragma once
// Query-string records. Every field is optional: a key that is not in the query string
// leaves it none.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace marovale::records {

struct QueryField {
    std::string_view key;
    // Stores the decoded value; returns the decimal message when it does not read.
    std::optional<std::string_view> (*read)(std::string_view value, void* record);
};

struct QueryTable {
    std::span<const QueryField> fields;
};

template <class T>
inline constexpr QueryTable query_table{};

template <class T>
concept QueryRecord = !query_table<T>.fields.empty();

namespace detail {
std::optional<std::string_view> read_query_value(std::string_view value, std::optional<std::string>& out);
std::optional<std::string_view> read_query_value(std::string_view value, std::optional<std::int64_t>& out);
std::optional<std::string_view> read_query_value(std::string_view value, std::optional<std::uint8_t>& out);

template <class M>
struct query_member_of;
template <class C, class V>
struct query_member_of<V C::*> {
    using record = C;
};

template <auto Member>
std::optional<std::string_view> read_query_member(std::string_view value, void* record) {
    using C = typename query_member_of<decltype(Member)>::record;
    return read_query_value(value, static_cast<C*>(record)->*Member);
}
}  // namespace detail

template <auto Member>
constexpr QueryField query_field(std::string_view key) {
    return QueryField{key, &detail::read_query_member<Member>};
}

// GET /api/messages
struct HistoryQuery {
    std::optional<std::int64_t> after;   // the last message id the caller has
    std::optional<std::string> channel;  // none: "general"; may be the empty text
};
inline constexpr QueryField history_query_fields[] = {
    query_field<&HistoryQuery::after>("after"),
    query_field<&HistoryQuery::channel>("channel"),
};
template <>
inline constexpr QueryTable query_table<HistoryQuery>{history_query_fields};

// GET /api/mentions
struct MentionQuery {
    std::optional<std::int64_t> after;  // none asks for the current cursor only
};
inline constexpr QueryField mention_query_fields[] = {
    query_field<&MentionQuery::after>("after"),
};
template <>
inline constexpr QueryTable query_table<MentionQuery>{mention_query_fields};

// GET /
struct IndexQuery {
    std::optional<std::uint8_t> choose;  // 1 asks for the set-up stage again
};
inline constexpr QueryField index_query_fields[] = {
    query_field<&IndexQuery::choose>("choose"),
};
template <>
inline constexpr QueryTable query_table<IndexQuery>{index_query_fields};

}  // namespace marovale::records
