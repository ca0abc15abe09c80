#include "core/http_client.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/ascii.hpp"
#include "core/connection_pool.hpp"
#include "core/curl_handle.hpp"
#include "core/log.hpp"
#include "core/proxy_routes.hpp"
#include "core/response_head_parser.hpp"
#include "core/server_clock.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace tavrin {
namespace {

struct CurlMimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

// Collects the head of the response that the body belongs to. A proxy's CONNECT reply never
// arrives here (suppressed below).
struct Transfer {
  const HttpClient::HeadHandler& on_head;
  const HttpClient::DataHandler& on_data;
  ResponseHeadParser parser;
  bool head_delivered = false;
  bool stopped = false;
  // A proxy's 407 is kept from the caller while curl may answer its challenge with a second
  // request, whose head then follows; it is the answer only when none does.
  bool hold_proxy_refusal = false;
  std::optional<ResponseHeadParser> proxy_refusal = std::nullopt;
  std::string proxy_refusal_body = {};  // its first bytes, handed over with it

  bool deliver_head() {
    head_delivered = true;
    if (on_head(parser.head()) == StreamControl::Stop) stopped = true;
    return !stopped;
  }
};

std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const bool head_ended = transfer.parser.feed(std::string_view(buffer, size * count));
  if (head_ended && transfer.hold_proxy_refusal && transfer.parser.head().status == 407) {
    transfer.proxy_refusal = std::move(transfer.parser);
    transfer.parser = {};
    return size * count;
  }
  // Handed over at once: a caller that only needs the head never waits for the body.
  if (head_ended && !transfer.head_delivered && !transfer.deliver_head()) return 0;
  return size * count;
}

std::size_t on_body_data(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The body of a held refusal.
  if (transfer.proxy_refusal && !transfer.parser.complete()) {
    constexpr std::size_t kKept = 64 * 1024;
    auto& body = transfer.proxy_refusal_body;
    body.append(buffer, std::min(length, kKept - std::min(kKept, body.size())));
    return length;
  }
  if (!transfer.head_delivered && !transfer.deliver_head()) return 0;
  if (length == 0) return 0;
  if (transfer.on_data(std::string_view(buffer, length)) == StreamControl::Stop) {
    transfer.stopped = true;
    return 0;
  }
  return length;
}

const std::optional<Proxy>& proxy_for(const HttpClientSettings& settings, std::string_view url) {
  static const std::optional<Proxy> none;
  if (starts_with_nocase(url, "https:")) return settings.https_proxy;
  if (starts_with_nocase(url, "http:")) return settings.http_proxy;
  return none;
}

// Reads HTTP_PROXY (or http_proxy when unset) and likewise for https; values that are not valid
// UTF-8 count as unset.
std::optional<std::string> proxy_variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_valid_utf8(value)) return std::string(value);
  }
  return std::nullopt;
}

// What a request sends besides its address and headers, and how long it may take.
struct RequestShape {
  const std::vector<FormPart>* form = nullptr;  // a multipart POST instead of a GET
  std::optional<ExchangeTimeouts> timeouts;     // in place of the client's own
  bool ignore_content_length = false;
};

// A data part gets no Content-Type from curl unless its file name has a known extension (".zip"
// is not one).
bool add_form(curl_mime* form, const std::vector<FormPart>& parts, std::string& error) {
  for (const auto& part : parts) {
    curl_mimepart* added = curl_mime_addpart(form);
    if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(added, part.value.data(), part.value.size()) != CURLE_OK ||
        (part.file_name && curl_mime_filename(added, part.file_name->c_str()) != CURLE_OK)) {
      error = fmt::format("builder error: form part {}", part.name);
      return false;
    }
  }
  return true;
}

spdlog::logger& log() { return logger(LogTarget::Main); }

// A proxy that wants credentials is named in the log, with whether any were given.
void log_credentials_wanted(const ProxyRoute& route, std::string_view url) {
  log().error("the proxy {} asked for credentials (407) for {}: {}", route.shown, url,
              route.proxy->user ? "it refused the user and password given"
                                : "no user and password are set for it");
}

// The ways a request may take, in order; none: curl's own reading of the environment. A proxy
// variable for the address's scheme serves it alone; else the system's proxies, when the client
// has them; else a client with proxies of its own goes directly.
std::vector<ProxyRoute> routes_for(const HttpClientSettings& settings, std::string_view url) {
  if (const auto& proxy = proxy_for(settings, url)) return {ProxyRoute{proxy, proxy->url}};
  if (settings.system_proxies) return settings.system_proxies->routes_for(url);
  if (settings.http_proxy || settings.https_proxy) return {ProxyRoute{std::nullopt, "direct"}};
  return {};
}

// The proxies (addresses) that refused Basic credentials and offered Digest: their later requests
// go with Digest at once, which on a kept handle reuses the proxy's last challenge.
class DigestProxies {
 public:
  bool contains(const std::string& proxy) const {
    std::lock_guard lock(mutex_);
    return proxies_.contains(proxy);
  }
  void add(const std::string& proxy) {
    std::lock_guard lock(mutex_);
    proxies_.insert(proxy);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> proxies_;
};

DigestProxies& digest_proxies() {
  static DigestProxies proxies;
  return proxies;
}

bool has_credentials(const ProxyRoute* route) {
  return route != nullptr && route->proxy && route->proxy->user;
}

// How a request first offers the route's credentials: Basic with the first request, as most
// proxies that ask for them expect, unless the proxy has asked for Digest before.
long first_auth(const ProxyRoute* route) {
  if (has_credentials(route) && digest_proxies().contains(route->proxy->url)) {
    return CURLAUTH_DIGEST;
  }
  return CURLAUTH_BASIC;
}

// The environment's proxies and the system's take one path to curl. Our proxies replace curl's
// reading of the environment: an empty proxy means a direct connection, and an empty no-proxy
// list keeps NO_PROXY from sending requests around them.
void use_route(CURL* h, const ProxyRoute& route, long auth) {
  const auto& proxy = route.proxy;
  curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  const bool credentials = proxy && proxy->user;
  curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, credentials ? proxy->user->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, credentials ? proxy->password.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYAUTH, auth);
}

// Whether the proxy refused Basic credentials but offers Digest, which curl can answer.
bool wants_digest_instead(CURL* h, const Transfer& transfer, const ProxyRoute* route, long auth,
                          long tunnel_status) {
  if (!has_credentials(route) || auth != CURLAUTH_BASIC || transfer.head_delivered) return false;
  const bool refused =
      tunnel_status == 407 || (transfer.parser.complete() && transfer.parser.head().status == 407);
  long offered = 0;
  curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &offered);
  return refused && (offered & CURLAUTH_DIGEST) != 0;
}

// Whether the request's first hop could not be reached at all: the proxy (no connection, no name),
// or the server when the way is direct. A proxy that answered, even with a refusal, was reached.
bool hop_unreachable(CURLcode code, const ProxyRoute& route, long tunnel_status) {
  if (tunnel_status != 0) return false;
  if (route.proxy) return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY;
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST;
}

// How the transfer ended, from curl's code and what arrived; the run's pool hears how the server
// coped.
StreamEnd request_end(const HttpClientSettings& settings, std::string_view url, CURLcode code,
                      const char* error_text, Transfer& transfer, const ProxyRoute* route,
                      long tunnel_status) {
  const bool through_proxy = route != nullptr && route->proxy;
  // Whoever reads the answer sees a 407; only the client knows which proxy gave it.
  if (through_proxy && transfer.parser.complete() && transfer.parser.head().status == 407) {
    log_credentials_wanted(*route, url);
  }
  // A proxy that answered the tunnel's request with a refusal (407, 400…) did answer: that is
  // the proxy's no, not a server too busy to answer.
  const bool tunnel_refused = tunnel_status != 0 && tunnel_status != 200;
  const bool closed =
      !tunnel_refused && !transfer.parser.complete() &&
      (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR);
  if (settings.connections) {
    // The run's pool sets how many requests its origin gets at once by how the server copes.
    const long status = transfer.parser.complete() ? transfer.parser.head().status : 0;
    if (closed || asks_to_come_back(status)) {
      settings.connections->busy(url);
    } else if (status != 0 && status < 500) {
      settings.connections->answered(url);
    }
  }
  if (transfer.stopped) return {StreamEnd::Kind::Stopped, {}};
  if (code == CURLE_OK) {
    if (!transfer.head_delivered) transfer.deliver_head();
    return {transfer.stopped ? StreamEnd::Kind::Stopped : StreamEnd::Kind::Complete, {}};
  }
  const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  if (transfer.parser.complete()) {
    return {StreamEnd::Kind::BodyFailed, fmt::format("error reading response body: {}", detail),
            cause_of_transfer(code, detail)};
  }
  std::optional<FailureCause> cause;
  if (tunnel_refused) {
    const std::string proxy = through_proxy ? " " + route->shown : std::string();
    cause = FailureCause{
        .code = CauseCode::Proxy,
        .detail = fmt::format("{}: the proxy{} answered {}", url, proxy, tunnel_status),
        .final = tunnel_status == 407};
    if (tunnel_status == 407 && through_proxy) log_credentials_wanted(*route, url);
  } else if (through_proxy && code == CURLE_COULDNT_CONNECT) {
    // The connection that failed was the proxy's: the network may be fine, its settings not.
    cause = FailureCause{.code = CauseCode::Proxy,
                         .detail = fmt::format("{}: the proxy {} could not be reached: {}", url,
                                               route->shown, detail)};
  } else {
    cause = certificate_failure_cause(cause_of_transfer(code, fmt::format("{}: {}", url, detail)),
                                      url, through_proxy ? &*route->proxy : nullptr);
  }
  return {StreamEnd::Kind::RequestFailed,
          fmt::format("error sending request for url ({}): {}", url, detail), std::move(cause),
          closed};
}

StreamEnd perform_request(const HttpClientSettings& settings, std::string_view url,
                          const HeaderList& headers, const RequestShape& shape,
                          const HttpClient::HeadHandler& on_head,
                          const HttpClient::DataHandler& on_data) {
  ensure_curl_initialised();
  // Declared before the handle so that they outlive its clean-up.
  char error_text[CURL_ERROR_SIZE] = {};
  CurlSlist header_list;
  CurlMime form;
  // A handle of the run's pool brings the connections its earlier requests left open.
  std::optional<ConnectionPool::Lease> lease;
  CurlEasy own;
  if (settings.connections) {
    lease.emplace(settings.connections->acquire(url));
  } else {
    own.reset(curl_easy_init());
  }
  CURL* h = lease ? lease->get() : own.get();
  if (h == nullptr) return {StreamEnd::Kind::RequestFailed, "builder error: no transfer handle"};
  const std::string url_text(url);

  std::vector<std::string> lines;
  for (const auto& [name, value] : headers) {
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" before a form: a server that ignores it would cost a second's wait.
  if (shape.form != nullptr) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (extended == nullptr) return {StreamEnd::Kind::RequestFailed, "builder error: headers"};
    static_cast<void>(header_list.release());
    header_list.reset(extended);
  }
  if (shape.form != nullptr) {
    form.reset(curl_mime_init(h));
    if (!form) return {StreamEnd::Kind::RequestFailed, "builder error: no form"};
    std::string error;
    if (!add_form(form.get(), *shape.form, error)) {
      return {StreamEnd::Kind::RequestFailed, std::move(error)};
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  }

  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses: a feed or a service's reply must never make the client read local files.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (settings.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent->c_str());
  if (shape.timeouts) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(shape.timeouts->connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(shape.timeouts->whole.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.timeout_seconds);
    // The read time-out: fewer than 1 byte per second over the time-out ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.timeout_seconds);
  }
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  // A tunnel's "200 Connection established" is no response of the server: counted as one, a
  // TLS failure behind a proxy would look like a broken body instead of a failed request.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (shape.ignore_content_length) curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);

  const auto routes = routes_for(settings, url);
  const bool system_routes = !proxy_for(settings, url) && settings.system_proxies;
  std::size_t i = 0;
  const ProxyRoute* route = routes.empty() ? nullptr : &routes[0];
  long auth = first_auth(route);
  for (;;) {
    if (route != nullptr) use_route(h, *route, auth);
    Transfer transfer{on_head, on_data, {}};
    transfer.hold_proxy_refusal = has_credentials(route);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    error_text[0] = '\0';
    const CURLcode code = curl_easy_perform(h);
    const bool refusal_was_the_answer = transfer.proxy_refusal && !transfer.parser.complete();
    if (refusal_was_the_answer) {
      transfer.parser = std::move(*transfer.proxy_refusal);  // no second request answered it
      transfer.proxy_refusal.reset();
    }
    long tunnel_status = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    if (wants_digest_instead(h, transfer, route, auth, tunnel_status)) {
      log().info("the proxy {} refused Basic credentials and asks for Digest: asking again",
                 route->shown);
      digest_proxies().add(route->proxy->url);
      auth = CURLAUTH_DIGEST;
      continue;
    }
    if (refusal_was_the_answer && transfer.deliver_head() && !transfer.proxy_refusal_body.empty() &&
        on_data(transfer.proxy_refusal_body) == StreamControl::Stop) {
      transfer.stopped = true;
    }
    const bool unreachable = route != nullptr && hop_unreachable(code, *route, tunnel_status);
    if (system_routes) {
      // The system's next way is taken only when this one's first hop could not be reached: an
      // error that came through it is the server's.
      if (unreachable && i + 1 < routes.size()) {
        log().info("{} could not be reached through {} ({}): trying {}", origin_of(url),
                   route->shown, error_text[0] != '\0' ? error_text : curl_easy_strerror(code),
                   routes[i + 1].shown);
        route = &routes[++i];
        auth = first_auth(route);
        continue;
      }
      if (!unreachable) settings.system_proxies->worked(url, *route);
    }
    return request_end(settings, url, code, error_text, transfer, route, tunnel_status);
  }
}

// Whether the head's Content-Length names more than `max_body` bytes. A length that does not
// parse is curl's to refuse; one beyond 64 bits is too long anyway.
bool announces_more_than(const ResponseHead& head, std::size_t max_body) {
  const auto length = head.header("Content-Length");
  if (!length) return false;
  std::uint64_t announced = 0;
  const auto [end, error] =
      std::from_chars(length->data(), length->data() + length->size(), announced);
  if (error == std::errc::result_out_of_range) return true;
  return error == std::errc() && end == length->data() + length->size() && announced > max_body;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> ResponseHead::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) values.push_back(value);
  }
  return values;
}

namespace {

HttpClientSettings with_patience(HttpClientSettings settings) {
  if (!settings.patience)
    settings.patience = std::make_shared<BusyPatience>(settings.retry.patience);
  return settings;
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::make_shared<const HttpClientSettings>(with_patience(std::move(settings)))) {}

StreamEnd HttpClient::stream(std::string_view url, const HeaderList& headers,
                             const HeadHandler& on_head, const DataHandler& on_data,
                             StreamOptions options) const {
  const RequestShape shape{.form = nullptr,
                           .timeouts = std::nullopt,
                           .ignore_content_length = options.ignore_content_length};
  return perform_request(*settings_, url, headers, shape, on_head, on_data);
}

Result<Response> HttpClient::get(std::string_view url, const HeaderList& headers) const {
  Response response;
  const auto end = stream(
      url, headers,
      [&](const ResponseHead& head) {
        response.head = head;
        return StreamControl::Continue;
      },
      [&](std::string_view chunk) {
        response.body.append(chunk);
        return StreamControl::Continue;
      });
  if (end.kind == StreamEnd::Kind::RequestFailed || end.kind == StreamEnd::Kind::BodyFailed) {
    return std::unexpected(Error{end.error, end.cause});
  }
  return response;
}

Result<BoundedResponse> HttpClient::get_bounded(
    std::string_view url, std::size_t max_body,
    const std::optional<ExchangeTimeouts>& timeouts) const {
  ResponseHead head;
  std::string body;
  bool too_long = false;
  const RequestShape shape{.form = nullptr, .timeouts = timeouts, .ignore_content_length = false};
  const auto end = perform_request(
      *settings_, url, {}, shape,
      [&](const ResponseHead& arrived) {
        head = arrived;
        // Refused before any of the body is waited for.
        too_long = announces_more_than(arrived, max_body);
        return too_long ? StreamControl::Stop : StreamControl::Continue;
      },
      [&](std::string_view chunk) {
        too_long = chunk.size() > max_body - body.size();
        if (too_long) return StreamControl::Stop;
        body.append(chunk);
        return StreamControl::Continue;
      });
  if (too_long) {
    return BoundedResponse{
        std::move(head),
        fail(fmt::format("error reading response body: longer than {} bytes", max_body))};
  }
  switch (end.kind) {
    case StreamEnd::Kind::RequestFailed:
      return std::unexpected(Error{end.error, end.cause});
    case StreamEnd::Kind::BodyFailed:
      return BoundedResponse{std::move(head), std::unexpected(Error{end.error, end.cause})};
    case StreamEnd::Kind::Complete:
    case StreamEnd::Kind::Stopped:
      break;
  }
  return BoundedResponse{std::move(head), std::move(body)};
}

Result<ResponseHead> HttpClient::post_form(std::string_view url, const std::vector<FormPart>& parts,
                                           const std::optional<ExchangeTimeouts>& timeouts) const {
  ResponseHead head;
  const RequestShape shape{.form = &parts, .timeouts = timeouts, .ignore_content_length = false};
  // The head is all the caller learns, so the transfer ends with it and no body is waited for.
  const auto end = perform_request(
      *settings_, url, {}, shape,
      [&](const ResponseHead& arrived) {
        head = arrived;
        return StreamControl::Stop;
      },
      [](std::string_view) { return StreamControl::Stop; });
  if (end.kind == StreamEnd::Kind::RequestFailed)
    return std::unexpected(Error{end.error, end.cause});
  return head;
}

Result<HttpClient> create_http_client(std::optional<long> timeout_seconds,
                                      const ClientSharing& sharing) {
  auto& log = logger(LogTarget::Main);
  HttpClientSettings settings;
  settings.timeout_seconds = timeout_seconds.value_or(30);
  settings.connections = sharing.connections;
  settings.retry = sharing.retry;
  settings.patience = sharing.patience;
  // Each proxy serves its own scheme, so a user behind a mandatory proxy reaches https too.
  const auto http = proxy_variable("HTTP_PROXY", "http_proxy");
  const auto https = proxy_variable("HTTPS_PROXY", "https_proxy");
  if (http) {
    log.info("use http proxy: {}", redact_proxy(*http));
    auto parsed = parse_proxy(*http);
    if (!parsed) return std::unexpected(parsed.error());
    settings.http_proxy = std::move(*parsed);
  }
  if (https) {
    log.info("use https proxy: {}", redact_proxy(*https));
    auto parsed = parse_proxy(*https);
    if (!parsed) return std::unexpected(parsed.error());
    settings.https_proxy = std::move(*parsed);
  }
  // The system's settings are for a session that names no proxy of its own; curl reads ALL_PROXY
  // itself.
  const bool environment_names_one =
      http || https || std::getenv("ALL_PROXY") != nullptr || std::getenv("all_proxy") != nullptr;
  if (!environment_names_one) settings.system_proxies = sharing.system_proxies;
  return HttpClient(std::move(settings));
}

}  // namespace tavrin
