#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"

namespace tavrin {

// The extractor to unpack with, or why there is none (the run fails with "exec 7z error").
using Extractor = Result<std::filesystem::path>;

// Unpacks a 7z or ZIP archive (told by its first four bytes) into the target folder with the
// extractor; any other file fails with "Unknown file format.".
Result<void> extract_archive(const Extractor& extractor, const std::filesystem::path& archive,
                             const std::filesystem::path& target);

// The extractor's arguments that unpack exactly the archive into the target: "x -y -spd
// -o{target} -- {archive}". A cache file is named after an address, so its name may hold "*" or
// "?" (-spd: never a pattern that takes in other files) or start with "-" or "@" (after "--":
// never a switch or a list file).
std::vector<std::string> extract_args(const std::filesystem::path& archive,
                                      std::string_view target);

// Fails as a full disk when what the archive's entries take once unpacked, as the extractor lists
// them, does not fit in the free space of `folder`'s volume. An archive the extractor can't list
// is not judged: unpacking it says what is wrong with it.
Result<void> check_room_to_unpack(const Extractor& extractor, const std::filesystem::path& archive,
                                  const std::filesystem::path& folder);

// Runs the extractor with the arguments. Only an exit code of 0 is success; a failure is logged on
// `target`: why it could not start, or its exit status and the ends of its output and errors.
Result<void> run_extractor(const Extractor& extractor, const std::vector<std::string>& args,
                           LogTarget target);

// Runs the extractor with `extract_args`. Only an exit code of 0 is success.
Result<void> extract_with_7z(const Extractor& extractor, const std::filesystem::path& archive,
                             const std::filesystem::path& target);

}  // namespace tavrin
