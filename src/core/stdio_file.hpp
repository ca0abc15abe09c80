#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

namespace tavrin {

struct StdioFileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioFileClose>;

// The file opened for binary reading; empty (with errno set) when it can't be opened.
inline StdioFile open_for_reading(const std::filesystem::path& path) {
  return StdioFile(std::fopen(path.c_str(), "rb"));
}

}  // namespace tavrin
