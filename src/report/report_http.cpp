/*
 * Prepares report requests in two independent ways: one function turns name and value pairs into
 * form-encoded text, the other builds an HTTP client with fixed settings.
 */
#include "report/report_http.hpp"

#include <fmt/core.h>

#include <cctype>

namespace tavrin {

std::string form_encode(const QueryList& query) {
  std::string encoded;
  for (const auto& [key, value] : query) {
    if (!encoded.empty()) encoded += '&';
    for (const std::string* text : {&key, &value}) {
      for (const char c : *text) {
        // std::isalnum is undefined for negative values other than EOF, and a plain char above
        // 0x7F may be negative.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
          encoded += c;
        } else if (c == ' ') {
          encoded += '+';
        } else {
          encoded += fmt::format("%{:02X}", byte);
        }
      }
      // Comparing addresses tells key from value, so an empty value still gives "k=", and {"a b",
      // "1/2"} becomes "a+b=1%2F2".
      if (text == &key) encoded += '=';
    }
  }
  return encoded;
}

HttpClient report_client() {
  return HttpClient(HttpClientSettings{.http_proxy = std::nullopt,
                                       .https_proxy = std::nullopt,
                                       .timeout_seconds = 30,
                                       .user_agent = std::nullopt,
                                       .connections = nullptr,
                                       .retry = {},
                                       .patience = nullptr,
                                       .system_proxies = nullptr});
}

}  // namespace tavrin
