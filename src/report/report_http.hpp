#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/http_client.hpp"

namespace tavrin {

// The install command waits for the upload before it tells the page the run has ended, so both
// report requests must end within a bounded time.
struct ReportTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds whole{std::chrono::seconds(30)};  // the whole exchange

  ExchangeTimeouts exchange() const { return {.connect = connect, .whole = whole}; }
};

using QueryList = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2" as HTML forms encode it: letters, digits and "*-._" kept, space as "+", every other
// byte as "%XX".
std::string form_encode(const QueryList& query);

// The client for requests to the report service. It names no User-Agent and has no proxies of its
// own, so curl reads the proxy variables by its own rules, as the service has always been reached.
HttpClient report_client();

}  // namespace tavrin
