#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tavrin {

// One page asset built into the executable.
struct EmbeddedAsset {
  std::string_view path;                  // absolute, as served: "/trace.html"
  std::string_view mime_type;             // "text/html"
  std::span<const unsigned char> brotli;  // the content as one RFC 7932 stream
  std::size_t size;                       // bytes of the content
};

// Every page asset, sorted by path. Defined by the source that the build generates.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace tavrin
