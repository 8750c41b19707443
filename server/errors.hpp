#pragma once
// Failures are values: every handler and database step returns a result or an ApiError.

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace marovale {

// A status and one of the program's own fixed Russian sentences; never carries data.
struct ApiError {
    std::uint16_t status;
    std::string_view message;
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

inline constexpr ApiError kStorageError{500, "Ошибка хранилища сообщений."};
inline constexpr ApiError kOperationFailed{500, "Не удалось выполнить операцию."};
inline constexpr ApiError kLocalOnly{403, "Разрешено только локальное подключение."};
inline constexpr ApiError kSignInRequired{401, "Войдите в аккаунт."};

// Either a value or an ApiError. Small on purpose: C++20 has no std::expected.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(ApiError error) : v_(std::in_place_index<1>, error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    ApiError error() const { return std::get<1>(v_); }

private:
    std::variant<T, ApiError> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The one form every ApiError reaches a client in: {"error":"…"} as application/json.
Response json_error_response(const ApiError& error);

// Writes "SQLite: <what>" to standard error and yields the storage error.
ApiError storage_error(std::string_view what);

}  // namespace marovale
