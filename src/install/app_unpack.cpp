/*
 * Runs the extractor on an application archive and prepares the result for placing.
 * stage_app_bundle unpacks into a fresh staging folder, checks the bundle there and returns it
 * with its destination; moving it there is left to the caller. A failure at any step returns
 * before a StagedApp exists.
 */
#include "install/app_unpack.hpp"

#include <fmt/core.h>

#include <system_error>

#include "core/disk_flush.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/utf8.hpp"
#include "util/extract.hpp"
#include "util/folders.hpp"
#include "util/link_check.hpp"

namespace tavrin {
namespace {

std::string debug_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += quote_text(items[i]);
  }
  return text + "]";
}

}  // namespace

std::vector<std::string> installer_args(const std::filesystem::path& archive,
                                        const std::filesystem::path& target) {
  return extract_args(archive, utf8_lossy(target.string()) + "/");
}

Result<void> unpack_application(const Extractor& extractor, const std::filesystem::path& archive,
                                const std::filesystem::path& target) {
  auto& log = logger(LogTarget::Main);
  // Checked before the extractor starts, so a lack of room is reported without a half-unpacked
  // folder.
  if (auto room = check_room_to_unpack(extractor, archive, target.parent_path()); !room) {
    log.error("Failed to run installer");
    return room;
  }
  const auto args = installer_args(archive, target);
  log.info("run installer: {}", debug_list(args));
  auto ran = run_extractor(extractor, args, LogTarget::Main);
  if (!ran) log.error("Failed to run installer");
  return ran;
}

Result<StagedApp> stage_app_bundle(const Extractor& extractor, const std::filesystem::path& archive,
                                   const std::filesystem::path& applications_dir,
                                   const std::string& name) {
  auto& log = logger(LogTarget::Main);
  const std::string bundle_name = name + ".app";
  if (auto made = make_dir_exist(applications_dir); !made) return std::unexpected(made.error());
  // Resolved once the folder exists, and used for both staging and destination, so the two stay in
  // the same real folder even if the given path is a link.
  const auto real_dir = real_folder(applications_dir);
  auto folder = StagingFolder::create(real_dir, name);
  if (!folder) return std::unexpected(folder.error());
  const auto unpacked = folder->path() / "unpacked";
  if (auto done =
          [&] {
            // The inner function limits its lifetime to the unpacking: it is gone before the
            // bundle is examined.
            const WritebackWhileWriting writeback(unpacked);
            return unpack_application(extractor, archive, unpacked);
          }();
      !done) {
    return std::unexpected(done.error());
  }

  const auto bundle = unpacked / bundle_name;
  std::error_code error;
  // Looks at the entry itself without following it, so a symbolic link named like the bundle is
  // refused, as is a missing one.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(bundle, error))) {
    log.error("the application archive holds no folder {}", quote_text(bundle_name));
    return fail(fmt::format("the application archive holds no {}", bundle_name));
  }
  // Only the bundle is placed, so its links must stay inside it.
  if (auto contained = check_links_stay_inside(bundle); !contained) {
    log.error("{}", contained.error().message);
    return std::unexpected(contained.error());
  }
  // Only reports what is left behind; an error while listing ends the loop and doesn't fail the
  // staging.
  for (std::filesystem::directory_iterator it(unpacked, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() != bundle_name) {
      log.info("archive entry {} is not placed", quote_text(it->path().filename().string()));
    }
  }
  // The bundle's path lies inside the staging folder, so the folder is handed over with it and
  // must be kept until the bundle is placed.
  return StagedApp{std::move(*folder), {bundle, real_dir / bundle_name}};
}

}  // namespace tavrin
