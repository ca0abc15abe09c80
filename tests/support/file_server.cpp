/*
 * Serves one resource to every GET, whatever the path, and misbehaves as the test asks: failed
 * probes, ignored ranges, broken connections, slow bodies, changed versions. The setters store the
 * wishes under the mutex; a request copies them once before it answers, so a change reaches later
 * requests and not a body already under way. The body comes chunk by chunk, from the stored
 * content or else from the byte_at formula, which lets tests use huge sizes without holding them
 * in memory. What was asked and sent is noted in requests_.
 */
#include "support/file_server.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

namespace tavrin::testing {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

FileServer::FileServer(std::uint64_t size) : size_(size) {
  // LocalServer starts answering within its constructor, so the state that the handler reads must
  // be set before this.
  server_ = std::make_unique<LocalServer>([this](httplib::Server& s) { setup(s); });
}

// Members are initialised in the order the class declares them: size_ has to come before content_,
// since the move may leave the string empty.
FileServer::FileServer(std::string content)
    : size_(content.size()), content_(std::make_shared<const std::string>(std::move(content))) {
  server_ = std::make_unique<LocalServer>([this](httplib::Server& s) { setup(s); });
}

char FileServer::byte_at(std::uint64_t offset, int version) {
  // Without the division the pattern would repeat every 256 bytes and hide a chunk written at the
  // wrong place. With version 0, offset 0 gives 0 and offset 65536 gives 1; version 1 gives 77 at
  // offset 0.
  return static_cast<char>(
      (offset * 131 + offset / 65521 + static_cast<std::uint64_t>(version) * 77) & 0xFF);
}

bool FileServer::holds_generated(const std::filesystem::path& file, std::uint64_t size,
                                 int version) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(kChunk);
  std::uint64_t offset = 0;
  while (in) {
    // The last read usually comes up short and fails the stream, but gcount still tells how many
    // bytes to check before the loop ends.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::uint64_t>(in.gcount());
    for (std::uint64_t i = 0; i < n; ++i) {
      // Bytes beyond the size count as a mismatch; a file that is too short is caught by the final
      // comparison.
      if (offset + i >= size || buffer[i] != byte_at(offset + i, version)) return false;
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

void FileServer::set_validator(std::string etag, std::string last_modified, std::string date) {
  std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
  last_modified_ = std::move(last_modified);
  date_ = std::move(date);
}

void FileServer::set_version(int version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

void FileServer::set_content(std::string content) {
  std::lock_guard lock(mutex_);
  // A new string is made instead of changing the old one, which a response under way may still be
  // reading through its own shared pointer.
  content_ = std::make_shared<const std::string>(std::move(content));
  size_ = content_->size();
}

void FileServer::set_pace(std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  pace_ = pause;
}

void FileServer::on_request(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FileServer::Request> FileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FileServer::is_probe(const Request& request) {
  return request.range.empty() || request.range == kProbeRange;
}

std::vector<std::string> FileServer::ranges() const {
  std::vector<std::string> result;
  // requests() locks and gives a copy, so the loop runs without the lock.
  for (const auto& request : requests()) {
    if (!is_probe(request)) result.push_back(request.range);
  }
  return result;
}

// Gives how many body bytes a request starting at `first` may send, and uses up one turn of the
// first matching rule. After drop(0, 1000, 2), two requests from 0 get 1000 bytes each and the
// third has no limit.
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
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // Copied so that it runs with the mutex free and may call the setters; what it sets already
      // applies to this request.
      hook = hook_;
    }
    if (hook) hook();

    const std::string range = req.get_header_value("Range");
    const std::string if_range = req.get_header_value("If-Range");
    std::size_t index;
    int probe_status;
    bool ignore_range;
    std::shared_ptr<const std::string> content;
    int version;
    std::uint64_t size;
    std::chrono::milliseconds pace;
    bool validator_differs;
    {
      std::lock_guard lock(mutex_);
      // An index, since a reference into the vector would dangle once another request makes it
      // grow. Status and byte count are filled in through it later.
      index = requests_.size();
      requests_.push_back({req.target, range, if_range, 0, 0});
      probe_status = probe_status_;
      ignore_range = ignore_range_;
      content = content_;
      version = version_;
      size = size_;
      pace = pace_;
      if (!etag_.empty()) res.set_header("ETag", etag_);
      if (!last_modified_.empty()) res.set_header("Last-Modified", last_modified_);
      if (!date_.empty()) res.set_header("Date", date_);
      // If-Range names the version the client holds; any other gets the whole file.
      validator_differs = !if_range.empty() && if_range != etag_ && if_range != last_modified_;
    }
    const auto record_status = [this, index](int status) {
      std::lock_guard lock(mutex_);
      requests_[index].status = status;
    };
    const bool probe = range.empty() || range == kProbeRange;
    // Only probes get the failing status; other ranged requests are still served.
    if (probe && probe_status != 200) {
      res.status = probe_status;
      record_status(probe_status);
      res.set_content("<html>no such file</html>", "text/html");
      return;
    }
    // If-Range without a matching validator leads here too, so with no validator set any If-Range
    // gets the whole file.
    const bool whole = ignore_range || validator_differs || req.ranges.empty();
    // The server library would answer the Range itself whatever the status: forget it.
    if (whole) const_cast<httplib::Request&>(req).ranges.clear();
    // Also the key for the drop rules: a ranged request answered whole starts at 0 and takes the
    // rules for 0. Probes are never cut and use up no rule.
    const std::uint64_t first = whole ? 0 : static_cast<std::uint64_t>(req.ranges[0].first);
    const std::uint64_t limit =
        probe ? std::numeric_limits<std::uint64_t>::max() : allowance(first);
    if (whole) res.status = 200;  // the library then leaves the body whole
    record_status(whole ? 200 : 206);
    auto provide = [this, first, limit, content, version, pace, index](
                       std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      // The library counts offsets from the start of the resource, not of the range.
      const std::uint64_t sent = offset - first;
      if (sent >= limit) return false;  // break the connection
      // With a limit of 100000 the chunks are 65536 and 34464 bytes, and the next call breaks the
      // connection.
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>({length, kChunk, limit - sent}));
      std::string data(n, '\0');
      for (std::size_t i = 0; i < n; ++i) {
        data[i] = content ? (*content)[offset + i] : byte_at(offset + i, version);
      }
      if (!sink.write(data.data(), data.size())) return false;
      body_bytes_sent_ += n;
      {
        std::lock_guard lock(mutex_);
        requests_[index].body_bytes += n;
      }
      // Sleeps after each chunk, outside the lock: a pause of 10 ms adds at least 160 ms to 1 MiB.
      if (pace.count() > 0) std::this_thread::sleep_for(pace);
      return true;
    };
    res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream", provide);
  });
}

}  // namespace tavrin::testing
