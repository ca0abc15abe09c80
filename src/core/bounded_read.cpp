#include "core/bounded_read.hpp"

#include <array>
#include <cerrno>

#include "core/stdio_file.hpp"

namespace tavrin {

Result<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit,
                                      std::string_view too_large) {
  const StdioFile file = open_for_reading(path);
  if (!file) return fail(os_error_text(errno));
  std::string bytes;
  std::array<char, 65536> buffer;
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    if (bytes.size() + count > limit) return fail(std::string(too_large));
    bytes.append(buffer.data(), count);
  }
  // A folder opens but can't be read.
  if (std::ferror(file.get())) return fail(os_error_text(errno));
  return bytes;
}

}  // namespace tavrin
