#pragma once
// The pure rules of text chat: which channel a request names, which texts may be stored,
// which texts mention everyone, and how the mention feed's cursor moves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/errors.hpp"

namespace marovale::chat {

inline constexpr ApiError kChannelNotFound{404, "Текстовый канал не найден."};
inline constexpr ApiError kBadText{400, "Введите сообщение длиной до 2000 символов."};
inline constexpr ApiError kCannotPost{403, "Нет права отправлять сообщения в этот канал."};
inline constexpr ApiError kCannotRead{403, "Нет права читать этот канал."};
inline constexpr ApiError kReplyTargetMissing{400, "Исходное сообщение отсутствует в этом канале."};

inline constexpr std::size_t kMaxTextChars = 2000;
inline constexpr std::int64_t kHistoryPage = 100;
inline constexpr std::int64_t kMentionPage = 100;

// Absent means "general"; otherwise exactly one of the three ids, byte for byte.
Result<std::string_view> resolve_text_channel(const std::optional<std::string>& channel);

// The text as it will be stored: trimmed of Unicode White_Space, 1 to 2000 scalar values,
// no control character but tab, line feed and carriage return. A view into text: the
// accepted bytes are never rewritten.
Result<std::string_view> check_message_text(std::string_view text);

// Whether "@everyone" or "@всем" stands as a word of its own somewhere in text.
bool detect_mention_everyone(std::string_view text);

// The mention feed's cursor over one page of marked rows, read in ascending id order.
class MentionCursor {
public:
    explicit MentionCursor(std::int64_t after) : cursor_(after) {}

    // Moves past the row whatever the reader may see; true when the row becomes an item.
    bool take(std::int64_t id, std::optional<std::int64_t> author, std::int64_t reader, bool can_view) {
        cursor_ = id;
        return can_view && author != reader;
    }
    std::int64_t cursor() const { return cursor_; }

private:
    std::int64_t cursor_;
};

}  // namespace marovale::chat
