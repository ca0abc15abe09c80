#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// One byte range of a download; `last` is inclusive.
struct PartRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const PartRange&) const = default;
};

inline constexpr std::uint64_t kSinglePartLimit = 52428800;  // 50 MiB
inline constexpr std::uint64_t kPartUnit = 31457280;         // 30 MiB
inline constexpr std::uint64_t kMaxParts = 4;
// The last byte of the one part of a download whose size is unknown: the body's end ends it.
inline constexpr std::uint64_t kOpenEnd = UINT64_MAX;

struct PartPlan {
  std::uint64_t part_size = 0;
  std::vector<PartRange> parts;
};

// Up to 50 MiB in one part, otherwise one part per 30 MiB begun, at most four, of equal size but
// the last. An unknown size (0) gives one part ending at kOpenEnd. Exact for every 64-bit size.
PartPlan plan_parts(std::uint64_t total);

// "bytes={offset}-{last}", or the open form "bytes={offset}-" when last is 0 or kOpenEnd: servers
// refuse a last byte beyond what a signed 64-bit offset holds.
std::string range_header_value(std::uint64_t offset, std::uint64_t last);

}  // namespace tavrin
