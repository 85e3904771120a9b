#pragma once
// Failures as values: a step returns its value or a message for the user.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvane::render {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    const std::string& error() const { return std::get<Error>(state_).message; }

private:
    std::variant<T, Error> state_;
};

// A step with no value of its own.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : message_(std::move(error.message)) {}

    bool ok() const { return !message_; }
    const std::string& error() const { return *message_; }

private:
    std::optional<std::string> message_;
};

// The message of a caught exception.
inline std::string what_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace kelvane::render
