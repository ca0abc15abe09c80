#include "core/proxy_address.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.hpp"
#include "core/url.hpp"

namespace tavrin {
namespace {

// Where the pieces of a proxy value lie. The user information ends at the last "@": the host
// follows it, and a password may hold "/", "?", "#" or "@" that would end it by the usual rules.
// Parsing and redaction both read the value through this, so what is redacted is exactly what is
// sent as the password.
struct ProxyText {
  std::string_view scheme;                   // empty when the value names none
  std::optional<std::string_view> userinfo;  // between the scheme and the last "@"
  std::string_view address;                  // host, port and anything after them
};

ProxyText split_proxy(std::string_view value) {
  ProxyText text;
  // A scheme is letters, digits, "+", "-", "." from a letter on, followed by "://"; anything else
  // ("user:pw@host", "host:3128") is an address without one.
  const auto scheme_end = value.find("://");
  const auto scheme = value.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end);
  const bool has_scheme =
      !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) &&
      std::ranges::all_of(scheme, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  std::string_view rest = value;
  if (has_scheme) {
    text.scheme = scheme;
    rest.remove_prefix(scheme.size() + 3);
  }
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    text.userinfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  text.address = rest;
  return text;
}

}  // namespace

Result<Proxy> parse_proxy(std::string_view value, ProxySchemes schemes) {
  const ProxyText text = split_proxy(value);
  std::string scheme = text.scheme.empty() ? "http" : ascii_lowered(text.scheme);
  if (scheme == "socks") scheme = "socks5";
  const auto url = Url::parse(scheme + "://" + std::string(text.address));
  if (!url) {
    return fail(fmt::format("builder error: invalid proxy {}: {}", redact_proxy(value),
                            url.error().message));
  }
  const auto parsed_scheme = url->part(UrlPart::Scheme);
  const bool socks = parsed_scheme == "socks4" || parsed_scheme == "socks4a" ||
                     parsed_scheme == "socks5" || parsed_scheme == "socks5h";
  if (parsed_scheme != "http" && parsed_scheme != "https" &&
      !(socks && schemes == ProxySchemes::HttpOrSocks)) {
    return fail(fmt::format("builder error: unsupported proxy scheme in {}", redact_proxy(value)));
  }
  Proxy proxy{url->text(), std::nullopt, {}};
  if (text.userinfo) {
    const auto colon = text.userinfo->find(':');
    proxy.user = percent_decode(text.userinfo->substr(0, colon));
    if (colon != std::string_view::npos) {
      proxy.password = percent_decode(text.userinfo->substr(colon + 1));
    }
  }
  return proxy;
}

std::string redact_proxy(std::string_view proxy) {
  const ProxyText text = split_proxy(proxy);
  if (!text.userinfo) return std::string(proxy);
  const auto colon = text.userinfo->find(':');
  if (colon == std::string_view::npos) return std::string(proxy);
  // Offsets into `proxy`: the pieces are views of it.
  const auto password_start =
      static_cast<std::size_t>(text.userinfo->data() - proxy.data()) + colon + 1;
  const auto address_start = static_cast<std::size_t>(text.address.data() - proxy.data());
  return fmt::format("{}***{}", proxy.substr(0, password_start), proxy.substr(address_start - 1));
}

}  // namespace tavrin
