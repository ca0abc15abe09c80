#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

// What the user's system says about reaching an address: its proxies in the order to try them,
// as URLs ("http://host:3128", possibly with user information), "direct://" for going without
// one. An answer may take long (an auto-configuration script, a network-wide look-up), so callers
// bound their wait; an implementation is called from one thread at a time.
class SystemProxies {
 public:
  virtual ~SystemProxies() = default;
  virtual std::vector<std::string> proxies_for(const std::string& url) = 0;
};

// The desktop's settings as libproxy reads them (GNOME or KDE settings, an auto-configuration
// script, WPAD, on macOS the system configuration). Its factory is made on the first question,
// on the asking thread.
std::shared_ptr<SystemProxies> make_libproxy_proxies();

}  // namespace tavrin
