#include "util/extract.hpp"

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/log.hpp"
#include "core/stdio_file.hpp"
#include "util/process.hpp"

namespace tavrin {
namespace {

constexpr std::array<unsigned char, 4> kSevenZipMagic = {0x37, 0x7A, 0xBC, 0xAF};
constexpr std::array<unsigned char, 4> kZipMagic = {0x50, 0x4B, 0x03, 0x04};

}  // namespace

Result<void> extract_archive(const Extractor& extractor, const std::filesystem::path& archive,
                             const std::filesystem::path& target) {
  std::array<unsigned char, 4> magic{};
  {
    const StdioFile file = open_for_reading(archive);
    if (!file) return fail(os_error_text(errno));
    if (std::fread(magic.data(), 1, magic.size(), file.get()) != magic.size()) {
      if (std::ferror(file.get())) return fail(os_error_text(errno));
      return fail("failed to fill whole buffer");
    }
  }
  if (magic == kSevenZipMagic || magic == kZipMagic) {
    return extract_with_7z(extractor, archive, target);
  }
  return fail("Unknown file format.");
}

std::vector<std::string> extract_args(const std::filesystem::path& archive,
                                      std::string_view target) {
  return {"x", "-y", "-spd", fmt::format("-o{}", target), "--", archive.string()};
}

Result<void> run_extractor(const Extractor& extractor, const std::vector<std::string>& args,
                           LogTarget target) {
  auto& log = logger(target);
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
    return fail(fmt::format("exec 7z error, error code {}", code));
  }
  return {};
}

Result<void> extract_with_7z(const Extractor& extractor, const std::filesystem::path& archive,
                             const std::filesystem::path& target) {
  return run_extractor(extractor, extract_args(archive, target.string()), LogTarget::Util);
}

}  // namespace tavrin
