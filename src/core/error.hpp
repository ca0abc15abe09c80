#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "core/failure_cause.hpp"

namespace tavrin {

// An error carries the text that is shown to the user; it travels unchanged up to the command
// boundary.
struct Error {
  std::string message;
  // Why it happened, where that is known; the run's end calls anything else "other".
  std::optional<FailureCause> cause = std::nullopt;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

inline std::unexpected<Error> fail(std::string message, FailureCause cause) {
  return std::unexpected(Error{std::move(message), std::move(cause)});
}

// The error with a cause, unless it already knows a nearer one.
inline Error with_cause(Error error, FailureCause cause) {
  if (!error.cause) error.cause = std::move(cause);
  return error;
}

// "{system text} (os error {n})" for an errno value.
std::string os_error_text(int errnum);

}  // namespace tavrin
