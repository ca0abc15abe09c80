/*
 * Answers GET requests from a table of paths in memory, then from a folder on disk, and records
 * each request for the tests. The handler calls answer(), which copies the path's settings under
 * the mutex and then picks the reply in a fixed order: busy, empty status, not found, content.
 * send() passes the content to the server library piece by piece. The setters take the same mutex,
 * so a test can change the site while it runs.
 */
#include "support/release_site.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

// The folder's file at the request path; null when there is none or the path climbs out.
std::shared_ptr<const std::string> folder_file(const std::filesystem::path& folder,
                                               const std::string& path) {
  // Any ".." refuses the path, even inside a name such as "a..b".
  if (folder.empty() || path.find("..") != std::string::npos) return nullptr;
  // relative_path() drops the leading slash; joined with an absolute path, the folder would be
  // discarded.
  const auto file = folder / std::filesystem::path(path).relative_path();
  if (!std::filesystem::is_regular_file(file)) return nullptr;
  return std::make_shared<const std::string>(read_file(file));
}

}  // namespace

ReleaseSite::ReleaseSite() {
  // Created last, when the members the handler uses are ready, and as the last member destroyed
  // first, before they go.
  server_ = std::make_unique<LocalServer>([this](httplib::Server& server) {
    // Connections are counted by the tests: the server never ends one that a client keeps.
    server.set_keep_alive_max_count(100000);
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
  });
}

void ReleaseSite::answer(const httplib::Request& request, httplib::Response& response) {
  Entry entry;
  std::filesystem::path folder;
  bool closing = false;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is chosen, so requests answered 503 or 404 are in the lists too.
    requests_.push_back({request.target,
                         request.path,
                         request.params,
                         {std::chrono::steady_clock::now(), request.path,
                          request.get_header_value("Range"), request.remote_port}});
    if (auto found = entries_.find(request.path); found != entries_.end()) {
      entry = found->second;
      // The count goes down in the table, after the copy was taken. With busy_times 2, successive
      // requests see 2, 1 and 0: two get 503 and the third gets the content.
      if (found->second.busy_times > 0) --found->second.busy_times;
    }
    folder = folder_;
    closing = close_connections_;
  }
  if (closing) response.set_header("Connection", "close");
  // The content is fixed before the hook runs, so a put() for this path from the hook shows from
  // the next request on. The hook runs without the mutex and may therefore call the setters.
  auto content = entry.content ? entry.content : folder_file(folder, request.path);
  if (entry.hook) entry.hook();
  if (entry.busy_times > 0) {
    response.status = 503;
    if (entry.retry_after) response.set_header("Retry-After", *entry.retry_after);
    response.set_content("busy", "text/plain");
    return;
  }
  if (entry.empty_status != 0) {
    response.status = entry.empty_status;
    return;
  }
  if (!content) {
    response.status = 404;
    response.set_content("not here", "text/plain");
    return;
  }
  // Transforms into a new string; the stored content stays as it was put.
  if (entry.transform) content = std::make_shared<const std::string>(entry.transform(*content));
  send(std::move(content), response);
}

void ReleaseSite::send(std::shared_ptr<const std::string> content, httplib::Response& response) {
  // No status of our own: the server library answers a Range with 206 and the range only.
  response.set_content_provider(
      content->size(), "application/octet-stream",
      [this, content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t chunk;
        std::chrono::milliseconds pause;
        {
          // Read again for each piece, so set_slow() and set_fast() also affect a download under
          // way.
          std::lock_guard lock(mutex_);
          chunk = slow_chunk_;
          pause = slow_pause_;
        }
        // The library calls again for what is left: with a chunk of 1000, a length of 2500 goes
        // out as 1000, 1000 and 500, with a pause after each.
        const std::size_t n = chunk > 0 ? std::min(length, chunk) : length;
        if (!sink.write(content->data() + offset, n)) return false;
        body_bytes_sent_ += n;
        if (chunk > 0) std::this_thread::sleep_for(pause);
        return true;
      });
}

void ReleaseSite::put(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  entries_[path].content = std::make_shared<const std::string>(std::move(content));
}

void ReleaseSite::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Drops the content only: the hook, transform and statuses of the path stay, and a folder file
  // at that path can answer again.
  entries_[path].content.reset();
}

void ReleaseSite::serve_folder(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

void ReleaseSite::transform(const std::string& path, Transform transform) {
  std::lock_guard lock(mutex_);
  entries_[path].transform = std::move(transform);
}

void ReleaseSite::answer_empty(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  // A status of 0 lets the content answer again.
  entries_[path].empty_status = status;
}

void ReleaseSite::close_connections() {
  std::lock_guard lock(mutex_);
  close_connections_ = true;
}

void ReleaseSite::set_slow(std::size_t chunk, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  slow_chunk_ = chunk;
  slow_pause_ = pause;
}

void ReleaseSite::set_fast() { set_slow(0, std::chrono::milliseconds(0)); }

void ReleaseSite::before(const std::string& path, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  entries_[path].hook = std::move(hook);
}

std::vector<std::string> ReleaseSite::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> targets;
  for (const auto& request : requests_) targets.push_back(request.target);
  return targets;
}

std::vector<std::string> ReleaseSite::query_values(const std::string& path,
                                                   const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> values;
  for (const auto& request : requests_) {
    if (request.path != path) continue;
    const auto found = request.params.find(name);
    values.push_back(found != request.params.end() ? found->second : "");
  }
  return values;
}

void ReleaseSite::busy(const std::string& path, int times, std::optional<std::string> retry_after) {
  std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier count; it doesn't add to it.
  entries_[path].busy_times = times;
  entries_[path].retry_after = std::move(retry_after);
}

std::vector<ReleaseSite::Arrival> ReleaseSite::arrivals() const {
  std::lock_guard lock(mutex_);
  std::vector<Arrival> arrivals;
  for (const auto& request : requests_) arrivals.push_back(request.arrival);
  return arrivals;
}

std::size_t ReleaseSite::connections() const {
  std::lock_guard lock(mutex_);
  // A kept connection keeps its client port, so requests from ports 5001, 5001 and 5002 count as
  // two connections.
  std::set<int> ports;
  for (const auto& request : requests_) ports.insert(request.arrival.client_port);
  return ports.size();
}

}  // namespace tavrin::testing
