#include "core/proxy_routes.hpp"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/url.hpp"

namespace tavrin {

struct ProxyRoutes::Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::vector<std::string> answers;
};

namespace {

spdlog::logger& log() { return logger(LogTarget::Main); }

const ProxyRoute& direct() {
  static const ProxyRoute route{std::nullopt, "direct"};
  return route;
}

}  // namespace

ProxyRoutes::ProxyRoutes(std::shared_ptr<SystemProxies> system, std::chrono::milliseconds bound)
    : system_(std::move(system)), bound_(bound) {}

// The system is asked on a thread of its own that owns what it needs, so that a caller who stops
// waiting leaves it to end on its own, or never: it then holds up no one, the process's exit
// included.
std::optional<std::vector<std::string>> ProxyRoutes::ask(const std::string& url) {
  if (stuck_) {
    std::lock_guard lock(stuck_->mutex);
    if (!stuck_->done) return std::nullopt;
  }
  stuck_.reset();
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([system = system_, pending, url] {
      std::vector<std::string> answers;
      try {
        answers = system->proxies_for(url);
      } catch (const std::exception&) {
        // No answer is the same as no proxy.
      }
      std::lock_guard lock(pending->mutex);
      pending->answers = std::move(answers);
      pending->done = true;
      pending->answered.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    log().warn("the system's proxy settings could not be asked: {}", error.what());
    return std::vector<std::string>{};
  }
  std::unique_lock lock(pending->mutex);
  if (pending->answered.wait_for(lock, bound_, [&] { return pending->done; })) {
    return std::move(pending->answers);
  }
  stuck_ = std::move(pending);
  return std::nullopt;
}

std::vector<ProxyRoute> ProxyRoutes::routes_from(
    const std::string& origin, const std::optional<std::vector<std::string>>& answers) const {
  if (!answers) {
    log().warn("the system's proxy settings gave no answer for {} within {} ms: going directly",
               origin, bound_.count());
    return {direct()};
  }
  std::vector<ProxyRoute> routes;
  for (const auto& answer : *answers) {
    ProxyRoute route = direct();
    if (!answer.starts_with("direct://")) {
      auto proxy = parse_proxy(answer, ProxySchemes::HttpOrSocks);
      if (!proxy) {
        log().warn("the system's proxy for {} is unusable: {}", origin, proxy.error().message);
        continue;
      }
      route = {std::move(*proxy), redact_proxy(answer)};
    }
    if (std::ranges::find(routes, route) == routes.end()) routes.push_back(std::move(route));
  }
  if (routes.empty()) routes.push_back(direct());
  return routes;
}

std::vector<ProxyRoute> ProxyRoutes::routes_for(std::string_view url) {
  const std::string origin = origin_of(url);
  const auto known = [&]() -> std::optional<std::vector<ProxyRoute>> {
    std::lock_guard lock(mutex_);
    const auto found = origins_.find(origin);
    if (found == origins_.end()) return std::nullopt;
    auto routes = found->second.routes;
    if (const auto& working = found->second.working) {
      // The way that worked first, the others after it in the system's order.
      std::erase(routes, *working);
      routes.insert(routes.begin(), *working);
    }
    return routes;
  };
  if (auto routes = known()) return std::move(*routes);
  std::lock_guard asking(asking_);
  // Another request may have asked for this origin while this one waited its turn.
  if (auto routes = known()) return std::move(*routes);
  auto routes = routes_from(origin, ask(std::string(url)));
  std::lock_guard lock(mutex_);
  origins_[origin].routes = routes;
  return routes;
}

void ProxyRoutes::worked(std::string_view url, const ProxyRoute& route) {
  const std::string origin = origin_of(url);
  std::lock_guard lock(mutex_);
  auto& working = origins_[origin].working;
  if (working == route) return;
  working = route;
  log().info("system proxy for {}: {}", origin, route.shown);
}

}  // namespace tavrin
