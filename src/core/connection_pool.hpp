#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/curl_handle.hpp"

namespace tavrin {

// Reuses transfer handles, and with them the connections curl keeps open in each, for the
// requests of one run; a few requests to one origin (scheme, host, port) are under way at once,
// the others wait for a handle. How many adapts to the server, as TCP adapts its window: it starts
// at kStartPerHost and grows by one with every normal answer up to the ceiling (as many as the
// downloads want while the server copes); whenever the server says it is busy it halves, down to
// kFloorPerHost, and from then on grows by one only after as many normal answers as it allows,
// so that a crowded server is not asked again and again for more. A handle
// is used by one thread at a time, which is what curl supports (its shared connection cache is
// not for concurrent threads).
class ConnectionPool {
 public:
  static constexpr std::size_t kStartPerHost = 4;
  // Four parts of the application beside four components: one connection each.
  static constexpr std::size_t kCeilingPerHost = 8;
  static constexpr std::size_t kFloorPerHost = 2;

  explicit ConnectionPool(std::size_t ceiling = kCeilingPerHost);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A handle taken for one request; it goes back to the pool (options reset, connections kept)
  // when the lease ends.
  class Lease {
   public:
    Lease(ConnectionPool* pool, std::string origin, CurlEasy handle);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    CURL* get() const { return handle_.get(); }

   private:
    ConnectionPool* pool_;
    std::string origin_;
    CurlEasy handle_;
  };

  // Waits while as many handles for the address's origin are out as it may have at once. A
  // handle that curl can't make gives a lease without one.
  Lease acquire(std::string_view url);

  // What the origin's server did with a request: answered it normally (one more at once, up to
  // the ceiling), or said it is busy (a 503 or 429, a connection closed unanswered: half as many).
  void answered(std::string_view url);
  void busy(std::string_view url);

  // How many requests to the address's origin may be under way at once now.
  std::size_t limit(std::string_view url);

 private:
  struct Origin {
    std::vector<CurlEasy> idle;
    std::size_t out = 0;
    std::size_t limit = 0;
    bool met_busy = false;    // since then it grows slowly
    std::size_t answers = 0;  // normal answers towards the next step when growing slowly
  };
  Origin& origin_locked(const std::string& origin);
  void give_back(const std::string& origin, CurlEasy handle);

  const std::size_t ceiling_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::map<std::string, Origin, std::less<>> origins_;
};

}  // namespace tavrin
