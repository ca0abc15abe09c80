/*
 * Parses semantic versions and orders them by precedence. Parsing works from the back: build
 * metadata is checked and dropped, the pre-release is split into identifiers and kept, and what
 * remains must be exactly three numbers. Comparison relies on what parsing guarantees, above all
 * that numeric identifiers have no leading zeros.
 */
#include "parser/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace tavrin {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: digits without a leading zero, small enough to compare as a number.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value above 18446744073709551615 as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, none empty, each of [0-9A-Za-z-]; numeric ones without leading zeros when
// `numeric_rule` holds (pre-release identifiers; build metadata may have them).
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numeric_rule) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    // Without a dot, substr takes all that is left.
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return std::nullopt;
    if (numeric_rule && all_digits(part) && !number(part)) return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    // After a trailing dot the text is now empty, and the next pass refuses it as an empty part.
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros a longer number is a larger one, whatever its size.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Digits of equal count order the same as text and as numbers. Comparing with 0 turns the int
    // from compare into an ordering.
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  // Build metadata goes first because it may contain "-", which would otherwise be taken for the
  // start of a pre-release. A second "+" fails as a character no identifier may have.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first dash separates; later ones belong to the identifiers, as in "1.0.0-x-y".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto prerelease = identifiers(text.substr(dash + 1), true);
    if (!prerelease) return std::nullopt;
    version.prerelease_ = std::move(*prerelease);
    text = text.substr(0, dash);
  }
  std::uint64_t* const core[] = {&version.major_, &version.minor_, &version.patch_};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *core[i] = *value;
    // For the last number dot + 1 lies past the end, and remove_prefix must not be given more than
    // the size.
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto order = major_ <=> other.major_; order != 0) return order;
  if (auto order = minor_ <=> other.minor_; order != 0) return order;
  if (auto order = patch_ <=> other.patch_; order != 0) return order;
  // A release ranks above each of its pre-releases.
  if (prerelease_.empty() || other.prerelease_.empty()) {
    // true ranks above false, so the side without a pre-release is greater, and two releases are
    // equal.
    return prerelease_.empty() <=> other.prerelease_.empty();
  }
  for (std::size_t i = 0; i < prerelease_.size() && i < other.prerelease_.size(); ++i) {
    if (auto order = compare_identifier(prerelease_[i], other.prerelease_[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return prerelease_.size() <=> other.prerelease_.size();
}

}  // namespace tavrin
