#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/busy_patience.hpp"
#include "core/error.hpp"
#include "core/proxy_address.hpp"
#include "core/retry_pause.hpp"

namespace tavrin {

class ConnectionPool;
class ProxyRoutes;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Tavrin/0.0.1";

// Status and header lines of the final response (after redirects).
struct ResponseHead {
  long status = 0;
  HeaderList headers;

  // The first header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of headers of that name, in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::string body;
};

// A response whose head arrived: its body, or the client's error when the body broke off or was
// longer than allowed.
struct BoundedResponse {
  ResponseHead head;
  Result<std::string> body;
};

// One part of a multipart form, sent without a content type of its own.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_name;  // set for a file part
};

enum class StreamControl { Continue, Stop };

// Reads a busy answer's body (or a probe's one byte) without keeping it, so that the connection
// stays open for the next request; one longer than kLimit ends the transfer.
class BodySkipper {
 public:
  static constexpr std::size_t kLimit = 64 * 1024;

  StreamControl skip(std::string_view chunk) {
    bytes_ += chunk.size();
    return bytes_ > kLimit ? StreamControl::Stop : StreamControl::Continue;
  }

 private:
  std::size_t bytes_ = 0;
};

// How a streamed request ended.
struct StreamEnd {
  enum class Kind {
    Complete,       // the body ended normally
    Stopped,        // a handler asked to stop
    RequestFailed,  // no response arrived (connection, TLS, time-out, bad address)
    BodyFailed,     // the response arrived but its body broke off
  };
  Kind kind = Kind::Complete;
  std::string error;                                 // the client's text for the two failures
  std::optional<FailureCause> cause = std::nullopt;  // why, for the two failures
  // A failed request whose connection the server closed (or reset) before any answer, as a
  // server at its connection limit does.
  bool closed_unanswered = false;
};

struct StreamOptions {
  // The client neither checks nor uses Content-Length, so a caller that stops at the head can
  // judge the header itself; a body read this way runs until the connection closes.
  bool ignore_content_length = false;
};

// Limits for a short exchange that must end within a bounded time whatever the server does. They
// take the place of the client's time-outs: a pause in the data has no limit of its own.
struct ExchangeTimeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds whole;  // from the start of the request to the end of the response
};

struct HttpClientSettings {
  std::optional<Proxy> http_proxy;   // for http addresses
  std::optional<Proxy> https_proxy;  // for https addresses
  long timeout_seconds = 30;         // connect time-out and longest wait for data
  // Sent with every request; none leaves the header out.
  std::optional<std::string> user_agent = std::string(kUserAgent);
  // The run's kept connections; none: every request opens its own.
  std::shared_ptr<ConnectionPool> connections;
  // How the callers that try again pause between tries.
  RetryPolicy retry;
  // The run's patience with busy servers; none: the client has its own, of `retry.patience`.
  std::shared_ptr<BusyPatience> patience;
  // The ways the system's proxy settings give, for the addresses neither proxy above serves;
  // none: curl's own reading of the environment.
  std::shared_ptr<ProxyRoutes> system_proxies;
};

// What the clients of one run share: their connections, the pauses between tries, the patience
// with busy servers (none: each client has its own) and the system's proxies with what was
// learnt of them (none: no system proxies).
struct ClientSharing {
  std::shared_ptr<ConnectionPool> connections;
  RetryPolicy retry;
  std::shared_ptr<BusyPatience> patience;
  std::shared_ptr<ProxyRoutes> system_proxies;
};

// A cheap handle: copies share the settings. Every request is independent, so one handle can be
// used from many threads at once.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);

  // GET with the whole body read.
  Result<Response> get(std::string_view url, const HeaderList& headers = {}) const;

  // GET delivering the head once, as soon as it has arrived, then every chunk of the body as it
  // arrives. A handler that returns Stop ends the transfer (the rest of the body is never read).
  using HeadHandler = std::function<StreamControl(const ResponseHead&)>;
  using DataHandler = std::function<StreamControl(std::string_view)>;
  StreamEnd stream(std::string_view url, const HeaderList& headers, const HeadHandler& on_head,
                   const DataHandler& on_data, StreamOptions options = {}) const;

  // GET with the body read into memory up to `max_body` bytes. A longer body, whether its
  // Content-Length says so at the end of the head or its bytes show it, ends the transfer at once
  // and becomes the body's error. Fails when no response arrives.
  Result<BoundedResponse> get_bounded(std::string_view url, std::size_t max_body,
                                      const std::optional<ExchangeTimeouts>& timeouts = {}) const;

  // POST of a multipart form, parts in the given order. Gives the head of the response; its body
  // is never read. Fails when no response arrives.
  Result<ResponseHead> post_form(std::string_view url, const std::vector<FormPart>& parts,
                                 const std::optional<ExchangeTimeouts>& timeouts = {}) const;

  const RetryPolicy& retry_policy() const { return settings_->retry; }
  BusyPatience& patience() const { return *settings_->patience; }

 private:
  std::shared_ptr<const HttpClientSettings> settings_;
};

// The client with proxies from HTTP_PROXY/http_proxy and HTTPS_PROXY/https_proxy, the time-outs
// (30 seconds when none is asked for), the fixed User-Agent and what it shares with the run's
// other clients. Without any proxy variable (ALL_PROXY/all_proxy included) the run's system
// proxies serve every address; a proxy variable makes the environment the only source, as the
// user who set it asked. Fails when a proxy value is unusable.
Result<HttpClient> create_http_client(std::optional<long> timeout_seconds = std::nullopt,
                                      const ClientSharing& sharing = {});

}  // namespace tavrin
