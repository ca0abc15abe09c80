#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// A proxy as the client hands it to curl: the address without user information, and the
// credentials apart (percent escapes decoded), so that no error text about the address can carry
// the password.
struct Proxy {
  std::string url;
  std::optional<std::string> user;  // present when the value had user information
  std::string password;

  bool operator==(const Proxy&) const = default;
};

// Which kinds of proxy a value may name: the environment's are spoken to in HTTP (or HTTPS); the
// system's settings may also name SOCKS proxies.
enum class ProxySchemes { Http, HttpOrSocks };

// The proxy as curl takes it: a URL whose scheme defaults to http (a proxy is spoken to in plain
// HTTP unless the value asks for more), the credentials apart. "socks://", as desktop settings
// name a SOCKS proxy, is SOCKS5.
Result<Proxy> parse_proxy(std::string_view value, ProxySchemes schemes = ProxySchemes::Http);

// The value with the password of its user information replaced by "***". The user information
// runs from the scheme to the last "@", where the host begins, so a password may hold any
// character, "/", "?", "#" and "@" included.
std::string redact_proxy(std::string_view proxy);

}  // namespace tavrin
