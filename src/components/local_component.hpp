#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/failure_cause.hpp"

namespace tavrin {

// One downloaded or installed component; also the value type of the component record file.
struct LocalComponent {
  std::string role;
  std::string version;
  std::uint64_t size = 0;
  std::string md5;                  // the digest text: MD5 hex, or SHA-512 Base64 despite the name
  std::optional<std::string> path;  // absent when the component was not obtained
  // Why it was not obtained; never written to the record.
  std::optional<FailureCause> failure = std::nullopt;

  bool operator==(const LocalComponent&) const = default;
};

}  // namespace tavrin
