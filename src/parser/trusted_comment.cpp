/*
 * Splits a trusted comment into its tab-separated fields and turns the known ones into FeedClaims.
 * A single pass records a view of each known value and refuses repeats; after it, missing required
 * fields are gathered into one error, and only then are the numbers read. The views point into the
 * caller's text, and the claims get copies.
 */
#include "parser/trusted_comment.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "parser/quoted_value.hpp"

namespace tavrin {
namespace {

// The enumerators index both kFieldNames and the collected values, so the two lists must keep the
// same order. Required fields stand before Expires, whose position, 4, serves as their count.
enum Field : std::size_t { Timestamp, File, App, Version, Expires, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"timestamp", "file", "app",
                                                                   "version", "expires"};
constexpr std::size_t kRequiredFields = Expires;

// Seconds since 1970 as plain decimal digits.
Result<std::int64_t> read_seconds(std::string_view name, std::string_view text) {
  std::int64_t value = 0;
  const char* const end = text.data() + text.size();
  // from_chars alone would accept a minus sign, so "-1" is refused by this check.
  const bool digits =
      !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (!digits || error != std::errc() || stop != end) {
    return fail(
        fmt::format("trusted comment: {} {} is not a number of seconds", name, quote_value(text)));
  }
  return value;
}

}  // namespace

Result<FeedClaims> read_feed_claims(std::string_view trusted_comment) {
  std::array<std::optional<std::string_view>, kFieldCount> values;
  std::string_view rest = trusted_comment;
  while (true) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    // Only the first colon separates, so "file:a:b.yml" gives the value "a:b.yml". A field without
    // a colon is skipped.
    if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
      const auto known = std::ranges::find(kFieldNames, field.substr(0, colon));
      if (known != kFieldNames.end()) {
        auto& value = values[static_cast<std::size_t>(known - kFieldNames.begin())];
        // Tests whether the field was seen, not what it holds, so an empty value followed by
        // another is still a repeat.
        if (value) return fail(fmt::format("trusted comment gives {} twice", *known));
        value = field.substr(colon + 1);
      }
    }
    // Checked after the field is handled, so the last one, which no tab follows, is counted too.
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }

  std::string missing;
  for (std::size_t i = 0; i < kRequiredFields; ++i) {
    if (!values[i]) missing += (missing.empty() ? "" : ", ") + std::string(kFieldNames[i]);
  }
  if (!missing.empty()) {
    return fail(
        fmt::format("trusted comment lacks {} (it must say timestamp:, file:, app:, "
                    "version:, tab-separated)",
                    missing));
  }
  FeedClaims claims{.file = std::string(*values[File]),
                    .app = std::string(*values[App]),
                    .version = std::string(*values[Version])};
  auto timestamp = read_seconds("timestamp", *values[Timestamp]);
  if (!timestamp) return std::unexpected(timestamp.error());
  claims.timestamp = *timestamp;
  if (values[Expires]) {
    auto expires = read_seconds("expires", *values[Expires]);
    if (!expires) return std::unexpected(expires.error());
    claims.expires = *expires;
  }
  return claims;
}

}  // namespace tavrin
