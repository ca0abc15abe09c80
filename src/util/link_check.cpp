#include "util/link_check.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>

#include "core/quoted_text.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

Result<void> check_link(const fs::path& link, const fs::path& root, const fs::path& real_root) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error) return fail(os_error_text(error.value()));
  const std::string shown = fmt::format(
      "{} -> {}", quote_text(link.lexically_relative(root).string()), quote_text(target.string()));
  if (target.is_absolute()) {
    return fail(fmt::format("the archive holds a link with an absolute target: {}", shown));
  }
  // Resolved on the disk, so that a climb through another link of the tree is seen; the part
  // that does not exist is taken as written.
  const fs::path resolved = fs::weakly_canonical(link.parent_path() / target, error);
  if (error) {
    return fail(fmt::format("the archive holds a link that can't be followed: {} ({})", shown,
                            os_error_text(error.value())));
  }
  if (!is_within(resolved, real_root)) {
    return fail(fmt::format("the archive holds a link that points outside it: {}", shown));
  }
  return {};
}

}  // namespace

Result<void> check_links_stay_inside(const fs::path& root) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return fail(os_error_text(error.value()));
  // The iterator does not descend through links to folders, so every entry is inside `root`.
  fs::recursive_directory_iterator it(root, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_symlink(type_error)) continue;
    if (auto checked = check_link(it->path(), root, real_root); !checked) return checked;
  }
  if (error) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace tavrin
