#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy_address.hpp"
#include "core/system_proxies.hpp"

namespace tavrin {

// One way to an address: through a proxy, or directly.
struct ProxyRoute {
  std::optional<Proxy> proxy;  // none: directly
  std::string shown;           // as the log names it: the address, password redacted, or "direct"

  bool operator==(const ProxyRoute&) const = default;
};

// The ways to addresses that the system's proxy settings give, for the requests of one run. Each
// origin (scheme, host, port) is asked about once; the question is bounded in time, because the
// system may run a script that never returns or wait on a network look-up that never answers, and
// an unanswered one goes directly. The way that last worked for an origin is tried first
// afterwards, and a change of way is logged once. Safe to use from many threads.
class ProxyRoutes {
 public:
  // How long a request waits for the system's answer.
  static constexpr std::chrono::milliseconds kDefaultBound{5000};

  explicit ProxyRoutes(std::shared_ptr<SystemProxies> system,
                       std::chrono::milliseconds bound = kDefaultBound);
  ProxyRoutes(const ProxyRoutes&) = delete;
  ProxyRoutes& operator=(const ProxyRoutes&) = delete;

  // The ways to try for the address, in order; never empty.
  std::vector<ProxyRoute> routes_for(std::string_view url);

  // A request to the address got past its first hop this way: an answer came, or failed beyond
  // the proxy.
  void worked(std::string_view url, const ProxyRoute& route);

  struct Pending;  // a question on its own thread

 private:
  struct Origin {
    std::vector<ProxyRoute> routes;
    std::optional<ProxyRoute> working;
  };
  std::optional<std::vector<std::string>> ask(const std::string& url);
  std::vector<ProxyRoute> routes_from(const std::string& origin,
                                      const std::optional<std::vector<std::string>>& answers) const;

  const std::shared_ptr<SystemProxies> system_;
  const std::chrono::milliseconds bound_;
  // One question at a time, so that the requests to a new origin wait for one answer.
  std::mutex asking_;
  // A question that outlived its bound and may never end: while it runs, nothing more is asked.
  std::shared_ptr<Pending> stuck_;
  std::mutex mutex_;  // guards origins_
  std::map<std::string, Origin, std::less<>> origins_;
};

}  // namespace tavrin
