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
// requests of one run; at most `per_host` requests to one origin (scheme, host, port) are under
// way at once, the others wait for a handle. A handle is used by one thread at a time, which is
// what curl supports (its shared connection cache is not for concurrent threads).
class ConnectionPool {
 public:
  static constexpr std::size_t kDefaultPerHost = 6;  // what browsers allow per host

  explicit ConnectionPool(std::size_t per_host = kDefaultPerHost);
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

  // Waits while `per_host` handles for the address's origin are out. A handle that curl can't
  // make gives a lease without one.
  Lease acquire(std::string_view url);

 private:
  struct Origin {
    std::vector<CurlEasy> idle;
    std::size_t out = 0;
  };
  void give_back(const std::string& origin, CurlEasy handle);

  const std::size_t per_host_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::map<std::string, Origin, std::less<>> origins_;
};

}  // namespace tavrin
