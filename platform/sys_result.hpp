#pragma once
#include <string>
#include <utility>
#include <variant>

namespace marovale::platform {

// The system's own description of a failed call, fit to show to a person.
struct SysError {
    std::string text;
};

struct Done {};

// A value, or the SysError that stood in its way.
template <class T>
class [[nodiscard]] SysResult {
public:
    SysResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    SysResult(SysError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, SysError> v_;
};

using SysStatus = SysResult<Done>;

}  // namespace marovale::platform
