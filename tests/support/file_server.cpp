#include "support/file_server.hpp"

#include <algorithm>
#include <fstream>
#include <limits>

namespace tavrin::testing {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

FileServer::FileServer(std::uint64_t size) : size_(size) {
  server_ = std::make_unique<LocalServer>([this](httplib::Server& s) { setup(s); });
}

FileServer::FileServer(std::string content) : size_(content.size()), content_(std::move(content)) {
  server_ = std::make_unique<LocalServer>([this](httplib::Server& s) { setup(s); });
}

char FileServer::byte_at(std::uint64_t offset) {
  return static_cast<char>((offset * 131 + offset / 65521) & 0xFF);
}

char FileServer::content_at(std::uint64_t offset) const {
  return content_.empty() ? byte_at(offset) : content_[offset];
}

bool FileServer::holds_generated(const std::filesystem::path& file, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(kChunk);
  std::uint64_t offset = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::uint64_t>(in.gcount());
    for (std::uint64_t i = 0; i < n; ++i) {
      if (offset + i >= size || buffer[i] != byte_at(offset + i)) return false;
    }
    offset += n;
  }
  return offset == size;
}

void FileServer::set_probe_status(int status) {
  std::lock_guard lock(mutex_);
  probe_status_ = status;
}

void FileServer::set_ignore_range(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_range_ = ignore;
}

void FileServer::drop(std::uint64_t first, std::uint64_t bytes, int times) {
  std::lock_guard lock(mutex_);
  drops_.push_back({first, bytes, times});
}

std::vector<FileServer::Request> FileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FileServer::ranges() const {
  std::vector<std::string> result;
  for (const auto& request : requests()) {
    if (!request.range.empty()) result.push_back(request.range);
  }
  return result;
}

std::uint64_t FileServer::allowance(std::uint64_t first) {
  std::lock_guard lock(mutex_);
  for (auto& rule : drops_) {
    if (rule.first == first && rule.times > 0) {
      --rule.times;
      return rule.bytes;
    }
  }
  return std::numeric_limits<std::uint64_t>::max();
}

void FileServer::setup(httplib::Server& server) {
  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string range = req.get_header_value("Range");
    int probe_status;
    bool ignore_range;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.target, range});
      probe_status = probe_status_;
      ignore_range = ignore_range_;
    }
    if (range.empty() && probe_status != 200) {
      res.status = probe_status;
      res.set_content("<html>no such file</html>", "text/html");
      return;
    }
    const bool whole = ignore_range || req.ranges.empty();
    const std::uint64_t first = whole ? 0 : static_cast<std::uint64_t>(req.ranges[0].first);
    const std::uint64_t limit =
        range.empty() ? std::numeric_limits<std::uint64_t>::max() : allowance(first);
    if (whole) res.status = 200;  // the library then leaves the body whole
    auto provide = [this, first, limit](std::size_t offset, std::size_t length,
                                        httplib::DataSink& sink) {
      const std::uint64_t sent = offset - first;
      if (sent >= limit) return false;  // break the connection
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>({length, kChunk, limit - sent}));
      std::string data(n, '\0');
      for (std::size_t i = 0; i < n; ++i) data[i] = content_at(offset + i);
      return sink.write(data.data(), data.size());
    };
    res.set_content_provider(static_cast<std::size_t>(size_), "application/octet-stream", provide);
  });
}

}  // namespace tavrin::testing
