// Errors travel as values: a function that can fail returns Result<T>, or
// MaybeError when it has nothing else to give back.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mv {

struct Error {
  std::string text;
};

// An absent error prints as "<nil>" in log lines.
using MaybeError = std::optional<Error>;

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace mv
