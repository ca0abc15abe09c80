#include "download/part_plan.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace tavrin {

namespace {

// ceil(a / b) without the overflow of `a + b - 1` near 2^64; b is never 0.
std::uint64_t divide_rounding_up(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

}  // namespace

PartPlan plan_parts(std::uint64_t total) {
  if (total == 0) return PartPlan{0, {{0, kOpenEnd}}};
  const std::uint64_t count =
      total > kSinglePartLimit ? std::min(divide_rounding_up(total, kPartUnit), kMaxParts) : 1;
  const std::uint64_t size = divide_rounding_up(total, count);
  PartPlan plan{size, {}};
  // Each part starts where the one before ended and the last ends at the total: parts of at
  // least 12.5 MiB, at most four, so every end before the last lies below the total and no sum
  // wraps, whatever the size.
  std::uint64_t first = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = i + 1 == count ? total : first + size;
    plan.parts.push_back({first, end - 1});
    first = end;
  }
  return plan;
}

std::string range_header_value(std::uint64_t offset, std::uint64_t last) {
  if (last == 0 || last == kOpenEnd) return fmt::format("bytes={}-", offset);
  return fmt::format("bytes={}-{}", offset, last);
}

}  // namespace tavrin
