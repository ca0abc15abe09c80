/*
 * Reads a volume's free space and turns a shortage into an error that carries the missing byte
 * count; an unreadable volume is logged and let through.
 */
#include "util/free_space.hpp"

#include <fmt/core.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "core/log.hpp"

namespace tavrin {

Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return fail(os_error_text(errno));
  // Blocks available times the fragment size. Widening first keeps the product from overflowing
  // where the block count is a 32-bit type.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

Result<void> check_room(const std::filesystem::path& folder, std::uint64_t needed,
                        std::string_view what) {
  const auto free = free_space(folder);
  if (!free) {
    logger(LogTarget::Util)
        .info("free space of {} unknown: {}", folder.string(), free.error().message);
    return {};
  }
  // An exact fit passes. Past this line needed is larger, so the subtraction below can't wrap: 100
  // needed with 30 free gives 70.
  if (needed <= *free) return {};
  return fail("Not enough disk space",
              {CauseCode::DiskFull,
               fmt::format("{} needs {} bytes in {}, {} bytes are free, {} more are needed", what,
                           needed, folder.string(), *free, needed - *free),
               needed - *free});
}

}  // namespace tavrin
