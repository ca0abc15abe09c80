#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// A version written MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] as semantic versioning 2.0.0 defines
// it. Ordered by precedence: build metadata does not count, a pre-release comes before its
// release, and pre-release identifiers compare numerically when numeric, by ASCII otherwise.
class SemanticVersion {
 public:
  // Nothing when the text is not such a version (no leading "v", no leading zeros, no missing
  // part).
  static std::optional<SemanticVersion> parse(std::string_view text);

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::vector<std::string> prerelease_;
};

}  // namespace tavrin
