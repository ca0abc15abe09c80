/*
 * Finds out whether a failed TLS connection is down to a wrong local clock. A failure with the Tls
 * code leads to one HEAD request, whose header lines go through a libcurl callback into a parser;
 * the Date found there minus the local time is the offset. An offset of a day or more in either
 * direction turns the cause into Clock. Whenever no offset can be had, the failure is handed back
 * unchanged.
 */
#include "core/server_clock.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <cstdint>
#include <string>

#include "core/curl_handle.hpp"
#include "core/http_client.hpp"
#include "core/response_head_parser.hpp"
#include "core/url.hpp"

namespace tavrin {
namespace {

// The root of the address's origin: scheme, host and port only.
std::optional<std::string> origin_root(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::nullopt;
  const auto scheme = parsed->part(UrlPart::Scheme);
  const auto host = parsed->part(UrlPart::Host);
  if (!scheme || !host) return std::nullopt;
  const auto port = parsed->part(UrlPart::Port);
  return fmt::format("{}://{}{}/", *scheme, *host, port ? ":" + *port : "");
}

// libcurl ends the transfer with an error when the callback returns anything but the number of
// bytes it was given.
std::size_t keep_header_line(char* buffer, std::size_t size, std::size_t count, void* user) {
  static_cast<ResponseHeadParser*>(user)->feed(std::string_view(buffer, size * count));
  return size * count;
}

std::string days_text(std::chrono::seconds offset) {
  const double days = static_cast<double>(offset.count()) / 86400.0;
  return fmt::format("{:.1f} days {}", days < 0 ? -days : days, days < 0 ? "behind" : "ahead of");
}

}  // namespace

std::optional<std::chrono::seconds> server_clock_offset(std::string_view url, const Proxy* proxy,
                                                        std::chrono::milliseconds bound) {
  const auto root = origin_root(url);
  if (!root) return std::nullopt;
  const CurlEasy h(curl_easy_init());
  if (!h) return std::nullopt;
  ResponseHeadParser head;
  curl_easy_setopt(h.get(), CURLOPT_URL, root->c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
  // Without this, a proxy's answer to CONNECT would reach the parser too, and the proxy's Date
  // could pass for the server's.
  curl_easy_setopt(h.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, keep_header_line);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &head);
  if (proxy != nullptr) {
    curl_easy_setopt(h.get(), CURLOPT_PROXY, proxy->url.c_str());
    if (proxy->user) {
      // Name and password go in as separate options, so a colon in the name is not taken for the
      // separator.
      curl_easy_setopt(h.get(), CURLOPT_PROXYUSERNAME, proxy->user->c_str());
      curl_easy_setopt(h.get(), CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  }
  // Whatever the status: a server that refuses HEAD or has nothing at its root still dates it.
  curl_easy_perform(h.get());
  // The result of the transfer is not looked at, so a complete head is the sign that an answer
  // came.
  if (!head.complete()) return std::nullopt;
  const auto date = head.head().header("Date");
  if (!date) return std::nullopt;
  // The copy gives curl_getdate the terminated string it needs; it returns -1 for text it can't
  // read as a date.
  const std::time_t at = curl_getdate(std::string(*date).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  // In whole seconds of 64 bits: a date of any year compares without overflow.
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return std::chrono::seconds(static_cast<std::int64_t>(at) - now);
}

FailureCause certificate_failure_cause(FailureCause failure, std::string_view url,
                                       const Proxy* proxy) {
  if (failure.code != CauseCode::Tls) return failure;
  // This can hold up the caller for up to five seconds, which is why other failures return before
  // it.
  const auto offset = server_clock_offset(url, proxy, std::chrono::seconds(5));
  // Both signs are tested: 23 hours either way keep the failure, exactly 24 already count as a
  // wrong clock.
  if (!offset || (*offset < kClockTolerance && -*offset < kClockTolerance)) return failure;
  return {CauseCode::Clock, fmt::format("{}; the server's clock is {} this computer's",
                                        failure.detail, days_text(*offset))};
}

}  // namespace tavrin
