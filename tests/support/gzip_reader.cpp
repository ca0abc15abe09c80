/*
 * Unpacks gzip data in memory with zlib, one buffer at a time, and refuses anything but exactly
 * one complete stream.
 */
#include "support/gzip_reader.hpp"

#include <zlib.h>

#include <array>

namespace tavrin::testing {

std::optional<std::string> gunzip(std::string_view compressed) {
  z_stream stream{};
  // 16 plus the window bits: accept only the gzip wrapper.
  if (inflateInit2(&stream, 16 + 15) != Z_OK) return std::nullopt;
  // Frees zlib's state on every return below.
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string content;
  std::array<char, 16384> buffer;
  int status = Z_OK;
  // Truncated input ends the loop too: inflate reports Z_BUF_ERROR once it can't progress.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    content.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  // Bytes left after the stream's end are refused.
  if (status != Z_STREAM_END || stream.avail_in != 0) return std::nullopt;
  return content;
}

}  // namespace tavrin::testing
