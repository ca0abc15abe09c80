/*
 * Unpacks 7z and ZIP archives by running an external extractor, and estimates beforehand whether
 * the content fits on the disk. extract_archive recognises the format from the leading bytes,
 * extract_args builds the command line, and run_extractor runs it, logs the outcome and sorts
 * failures into a full disk or a damaged archive. check_room_to_unpack is a separate step that the
 * caller makes before unpacking; it sums the sizes from the extractor's listing.
 */
#include "util/extract.hpp"

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "core/log.hpp"
#include "core/stdio_file.hpp"
#include "util/free_space.hpp"
#include "util/process.hpp"

namespace tavrin {
namespace {

// The first four of the six bytes that open a 7z file.
constexpr std::array<unsigned char, 4> kSevenZipMagic = {0x37, 0x7A, 0xBC, 0xAF};
constexpr std::array<unsigned char, 4> kZipMagic = {0x50, 0x4B, 0x03, 0x04};

// An extractor that gave up because the drive filled says so in its messages; any other failure
// is the archive's.
FailureCause extractor_failure(const ProcessOutput& run, const std::string& code,
                               const std::string& archive) {
  // Both streams are searched, and a single match in either is enough to blame the disk rather
  // than the archive.
  for (const std::string* text : {&run.standard_error, &run.standard_output}) {
    if (text->find("No space left on device") != std::string::npos ||
        text->find("not enough space") != std::string::npos) {
      return {CauseCode::DiskFull,
              fmt::format("the extractor ran out of space on {} (exit {})", archive, code)};
    }
  }
  return {CauseCode::DamagedArchive,
          fmt::format("the extractor failed on {} with exit {}", archive, code)};
}

// The sum of the entries' sizes in the extractor's technical listing; the archive's own block,
// before the dashed line, has sizes of its own that are not entries.
std::optional<std::uint64_t> listed_size(const Extractor& extractor,
                                         const std::filesystem::path& archive) {
  if (!extractor) return std::nullopt;
  const auto run = run_process(*extractor, {"l", "-slt", "--", archive.string()});
  // No figure at all, rather than 0, so that the caller can tell an unreadable listing from an
  // archive that takes no room.
  if (!run || run->exit_code != 0) return std::nullopt;
  std::uint64_t total = 0;
  bool entries = false;
  std::istringstream lines(run->standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("----------")) entries = true;
    constexpr std::string_view kSize = "Size = ";
    // The match is at the start of the line, so "Packed Size = 80" is passed over while "Size =
    // 120" adds 120.
    if (!entries || !line.starts_with(kSize)) continue;
    std::uint64_t size = 0;
    const char* first = line.data() + kSize.size();
    // An entry whose size is blank fails to parse and adds nothing. Parsing stops at the first
    // non-digit, so a "\r" left at the end of the line does no harm.
    if (std::from_chars(first, line.data() + line.size(), size).ec == std::errc()) total += size;
  }
  return total;
}

}  // namespace

Result<void> check_room_to_unpack(const Extractor& extractor, const std::filesystem::path& archive,
                                  const std::filesystem::path& folder) {
  const auto size = listed_size(extractor, archive);
  // An unknown size lets the unpacking go ahead.
  if (!size) return {};
  return check_room(folder, *size, "unpacking " + archive.filename().string());
}

Result<void> extract_archive(const Extractor& extractor, const std::filesystem::path& archive,
                             const std::filesystem::path& target) {
  std::array<unsigned char, 4> magic{};
  {
    // The inner block closes the file before the extractor opens it.
    const StdioFile file = open_for_reading(archive);
    if (!file) return fail(os_error_text(errno));
    // A short read has two causes: a read error keeps the system's text, while a file of, say, 3
    // bytes counts as a damaged archive.
    if (std::fread(magic.data(), 1, magic.size(), file.get()) != magic.size()) {
      if (std::ferror(file.get())) return fail(os_error_text(errno));
      return fail("failed to fill whole buffer",
                  {CauseCode::DamagedArchive, fmt::format("{} is too short", archive.string())});
    }
  }
  if (magic == kSevenZipMagic || magic == kZipMagic) {
    return extract_with_7z(extractor, archive, target);
  }
  return fail("Unknown file format.",
              {CauseCode::DamagedArchive, fmt::format("{} is no archive", archive.string())});
}

std::vector<std::string> extract_args(const std::filesystem::path& archive,
                                      std::string_view target) {
  // -y answers the extractor's questions with yes, and -o takes its folder without a space. The
  // archive must stay last, because run_extractor names the last argument in its failure cause.
  return {"x", "-y", "-spd", fmt::format("-o{}", target), "--", archive.string()};
}

Result<void> run_extractor(const Extractor& extractor, const std::vector<std::string>& args,
                           LogTarget target) {
  auto& log = logger(target);
  // Both ways of not starting give the caller the same short error; the reason goes to the log
  // alone.
  if (!extractor) {
    log.info("{}", extractor.error().message);
    return fail("exec 7z error");
  }
  auto run = run_process(*extractor, args);
  if (!run) {
    log.info("{}", run.error().message);
    return fail("exec 7z error");
  }
  const std::string code = exit_code_text(run->exit_code);
  log.info("command exit status {}", code);
  // A failed extraction must not pass for a finished one: the caller deletes the archive next.
  if (run->exit_code != 0) {
    log.info("7z output: {}", output_excerpt(run->standard_output));
    log.info("7z errors: {}", output_excerpt(run->standard_error));
    return fail(fmt::format("exec 7z error, error code {}", code),
                extractor_failure(*run, code, args.empty() ? std::string() : args.back()));
  }
  return {};
}

Result<void> extract_with_7z(const Extractor& extractor, const std::filesystem::path& archive,
                             const std::filesystem::path& target) {
  return run_extractor(extractor, extract_args(archive, target.string()), LogTarget::Util);
}

}  // namespace tavrin
