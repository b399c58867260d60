#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

// A failure the caller can act on or show: one readable sentence.
struct Error {
    std::string message;
};

// A value or the error that prevented it.
template <class T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    // Only when !ok().
    const std::string &error() const { return std::get<1>(state_).message; }

private:
    std::variant<T, Error> state_;
};

struct Done {};
// Success or failure of an operation without a result.
using Status = Result<Done>;
inline Status success() {
    return Done{};
}

}  // namespace platform
