#include "report/compress_file.hpp"

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "core/stdio_file.hpp"

namespace tavrin {
namespace {

// One deflate stream, ended however the compression ends.
class GzipDeflater {
 public:
  GzipDeflater() {
    // 15 window bits plus 16 asks for a gzip wrapper instead of zlib's.
    ready_ = deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    // zlib keeps a pointer to the header until it has written it, so it lives here.
    header_.os = 255;
    header_.time = 0;
    if (ready_) ready_ = deflateSetHeader(&stream_, &header_) == Z_OK;
  }
  ~GzipDeflater() { deflateEnd(&stream_); }
  GzipDeflater(const GzipDeflater&) = delete;
  GzipDeflater& operator=(const GzipDeflater&) = delete;

  Result<std::string> compress(const std::string& input) {
    if (!ready_) return fail(fmt::format("compress error: {}", zError(Z_STREAM_ERROR)));
    std::string output;
    std::array<unsigned char, 64 * 1024> buffer;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (stream_.avail_in == 0 && consumed < input.size()) {
        const std::size_t take = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
        stream_.avail_in = static_cast<uInt>(take);
        consumed += take;
      }
      const int flush = consumed == input.size() ? Z_FINISH : Z_NO_FLUSH;
      stream_.next_out = buffer.data();
      stream_.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream_, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return fail(fmt::format("compress error: {}", zError(status)));
      }
      output.append(reinterpret_cast<const char*>(buffer.data()),
                    buffer.size() - stream_.avail_out);
    }
    return output;
  }

 private:
  z_stream stream_{};
  gz_header header_{};
  bool ready_ = false;
};

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const StdioFile file = open_for_reading(path);
  if (!file) return fail(os_error_text(errno));
  std::string content;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    content.append(buffer.data(), n);
    if (n < buffer.size()) break;
  }
  if (std::ferror(file.get())) return fail(os_error_text(errno));
  return content;
}

}  // namespace

Result<std::string> compress_file_to_bytes(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) return std::unexpected(content.error());
  GzipDeflater deflater;
  return deflater.compress(*content);
}

}  // namespace tavrin
