#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/local_server.hpp"

namespace tavrin::testing {

// Serves a release on 127.0.0.1: contents put by path and, for the paths without, the files of a
// folder. It records the requests, can serve slowly (a small chunk at a time), run a hook before
// an answer, change a path's content on its way out, and counts the body bytes it sends.
class ReleaseSite {
 public:
  using Transform = std::function<std::string(const std::string&)>;

  ReleaseSite();

  std::string origin() const { return server_->url(""); }
  std::string url(std::string_view path) const { return server_->url(path); }

  void put(const std::string& path, std::string content);
  void remove(const std::string& path);
  // The folder's files answer the paths nothing is put at; switchable while the site runs.
  void serve_folder(std::filesystem::path folder);
  // Every answer for the path sends `transform(content)` instead of the content.
  void transform(const std::string& path, Transform transform);
  // The path answers with this status and no body.
  void answer_empty(const std::string& path, int status);
  // Every answer closes its connection, so a change of the site reaches a client's next request.
  void close_connections();
  // Each body chunk of this many bytes is followed by a pause.
  void set_slow(std::size_t chunk, std::chrono::milliseconds pause);
  void set_fast();
  // Runs before the answer to any request for that path (on the server's thread).
  void before(const std::string& path, std::function<void()> hook);

  std::vector<std::string> requests() const;  // targets (path and query), in arrival order
  // The query parameter's value in each request for the path, in arrival order ("" when absent).
  std::vector<std::string> query_values(const std::string& path, const std::string& name) const;
  std::uint64_t body_bytes_sent() const { return body_bytes_sent_; }

  // The next `times` requests for the path are answered 503, with that Retry-After value when
  // one is given.
  void busy(const std::string& path, int times, std::optional<std::string> retry_after = {});

  // One request as it arrived: when, on which connection, and its Range header ("" for none).
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    std::string path;
    std::string range;
    int client_port = 0;
  };
  std::vector<Arrival> arrivals() const;
  // How many connections the requests came on.
  std::size_t connections() const;

 private:
  struct Entry {
    std::shared_ptr<const std::string> content;
    std::function<void()> hook;
    Transform transform;
    int empty_status = 0;  // 0: the content answers
    int busy_times = 0;
    std::optional<std::string> retry_after;
  };
  struct Request {
    std::string target;
    std::string path;
    httplib::Params params;
    Arrival arrival;
  };
  void answer(const httplib::Request& request, httplib::Response& response);
  void send(std::shared_ptr<const std::string> content, httplib::Response& response);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::filesystem::path folder_;
  bool close_connections_ = false;
  std::vector<Request> requests_;
  std::size_t slow_chunk_ = 0;
  std::chrono::milliseconds slow_pause_{0};
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  std::unique_ptr<LocalServer> server_;
};

}  // namespace tavrin::testing
