#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrin {

// An error carries the text that is shown to the user; it travels unchanged up to the command
// boundary.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// "{system text} (os error {n})" for an errno value.
std::string os_error_text(int errnum);

}  // namespace tavrin
