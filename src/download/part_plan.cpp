#include "download/part_plan.hpp"

#include <fmt/core.h>

namespace tavrin {

PartPlan plan_parts(std::uint64_t total) {
  std::uint64_t count = 1;
  std::uint64_t size = total;
  if (total > kSinglePartLimit) {
    count = std::min((total + kPartUnit - 1) / kPartUnit, kMaxParts);
    size = (total + count - 1) / count;
  }
  PartPlan plan{size, {}};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = i + 1 == count ? total : (i + 1) * size;
    plan.parts.push_back({i * size, end - 1});
  }
  return plan;
}

std::string range_header_value(std::uint64_t offset, std::uint64_t last) {
  if (last == 0 || last == kOpenEnd) return fmt::format("bytes={}-", offset);
  return fmt::format("bytes={}-{}", offset, last);
}

}  // namespace tavrin
