// Build step: packs the page assets into a C++ source, each Brotli-compressed.
//   tavrin-embed-assets --output <file.cpp> [--dir <folder>]... [--file <served path> <file>]...
#include <fmt/core.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/asset_pack.hpp"

namespace {

// Gives status 2 for a bad command line, apart from the 1 that main returns when the work itself
// fails.
int usage() {
  std::fputs(
      "usage: tavrin-embed-assets --output <file.cpp> [--dir <folder>]... "
      "[--file <served path> <file>]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using tavrin::tools::AssetSource;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path output;
  std::vector<std::filesystem::path> folders;
  std::vector<AssetSource> files;
  // An option counts only when its values follow it, so a trailing --dir, or a --file whose served
  // path lacks the leading slash, ends in usage().
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--output" && i + 1 < args.size()) {
      output = args[++i];
    } else if (args[i] == "--dir" && i + 1 < args.size()) {
      folders.emplace_back(args[++i]);
    } else if (args[i] == "--file" && i + 2 < args.size() && args[i + 1].starts_with('/')) {
      files.push_back({args[i + 1], args[i + 2]});
      // With --file at index 3 the values are 4 and 5; i becomes 5 and the loop's ++i moves on to
      // 6.
      i += 2;
    } else {
      return usage();
    }
  }
  if (output.empty()) return usage();

  auto assets = tavrin::tools::collect_assets(folders, std::move(files));
  if (!assets) {
    fmt::print(stderr, "tavrin-embed-assets: {}\n", assets.error().message);
    return 1;
  }
  auto source = tavrin::tools::generate_asset_source(*assets);
  if (!source) {
    fmt::print(stderr, "tavrin-embed-assets: {}\n", source.error().message);
    return 1;
  }
  // Written beside and renamed, so an interrupted build never leaves half a source.
  const auto partial = output.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *source;
    // A failed open shows up here too, because the stream then stays in its failed state; flushing
    // brings out errors in bytes still buffered.
    if (!out.flush()) {
      fmt::print(stderr, "tavrin-embed-assets: can't write {}\n", partial);
      return 1;
    }
  }
  std::error_code error;
  // The partial file sits in the output's own folder, as a rename can't cross file systems. With
  // the error_code a failure is reported below instead of thrown.
  std::filesystem::rename(partial, output, error);
  if (error) {
    fmt::print(stderr, "tavrin-embed-assets: can't write {}: {}\n", output.string(),
               error.message());
    return 1;
  }
  return 0;
}
