#pragma once
// Failures as values: an inner step returns either its value or a short text.
#include <utility>

namespace kv {

struct Failure {
    const char* message;
};

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)), message_(nullptr) {}
    Result(Failure failure) : value_(), message_(failure.message) {}

    bool ok() const { return message_ == nullptr; }
    explicit operator bool() const { return ok(); }
    const char* error() const { return message_; }

    T& value() { return value_; }
    const T& value() const { return value_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }

private:
    T value_;
    const char* message_;
};

// A step that has no value of its own: success or a failure text.
class Status {
public:
    Status() : message_(nullptr) {}
    Status(Failure failure) : message_(failure.message) {}
    static Status success() { return {}; }

    bool ok() const { return message_ == nullptr; }
    explicit operator bool() const { return ok(); }
    const char* error() const { return message_; }

private:
    const char* message_;
};

}  // namespace kv
