#include "core/http_client.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "core/ascii.hpp"
#include "core/connection_pool.hpp"
#include "core/curl_handle.hpp"
#include "core/log.hpp"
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

  bool deliver_head() {
    head_delivered = true;
    if (on_head(parser.head()) == StreamControl::Stop) stopped = true;
    return !stopped;
  }
};

std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const bool head_ended = transfer.parser.feed(std::string_view(buffer, size * count));
  // Handed over at once: a caller that only needs the head never waits for the body.
  if (head_ended && !transfer.head_delivered && !transfer.deliver_head()) return 0;
  return size * count;
}

std::size_t on_body_data(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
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

// The proxy a request for the address goes through; none: directly.
const Proxy* proxy_of(const HttpClientSettings& settings, std::string_view url) {
  const auto& proxy = proxy_for(settings, url);
  return proxy ? &*proxy : nullptr;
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

// The proxy as curl takes it: a URL whose scheme defaults to http (a proxy is spoken to in plain
// HTTP unless the value asks for TLS), the credentials apart.
Result<Proxy> parse_proxy(std::string_view value) {
  const ProxyText text = split_proxy(value);
  const std::string scheme = text.scheme.empty() ? "http" : std::string(text.scheme);
  const auto url = Url::parse(scheme + "://" + std::string(text.address));
  if (!url) {
    return fail(fmt::format("builder error: invalid proxy {}: {}", redact_proxy(value),
                            url.error().message));
  }
  const auto parsed_scheme = url->part(UrlPart::Scheme);
  if (parsed_scheme != "http" && parsed_scheme != "https") {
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

  Transfer transfer{on_head, on_data, {}};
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
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // A tunnel's "200 Connection established" is no response of the server: counted as one, a
  // TLS failure behind a proxy would look like a broken body instead of a failed request.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (shape.ignore_content_length) curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  if (settings.http_proxy || settings.https_proxy) {
    // Our proxies replace the environment's: an empty proxy means a direct connection, and an
    // empty no-proxy list keeps NO_PROXY from sending requests around them.
    const auto& proxy = proxy_for(settings, url);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (proxy && proxy->user) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user->c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  }

  const CURLcode code = curl_easy_perform(h);
  // A proxy that answered the tunnel's request with a refusal (407, 400…) did answer: that is
  // the proxy's no, not a server too busy to answer.
  long tunnel_status = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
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
  return {StreamEnd::Kind::RequestFailed,
          fmt::format("error sending request for url ({}): {}", url, detail),
          tunnel_refused ? FailureCause{CauseCode::Proxy, fmt::format("{}: the proxy answered {}",
                                                                      url, tunnel_status)}
                         : certificate_failure_cause(
                               cause_of_transfer(code, fmt::format("{}: {}", url, detail)), url,
                               proxy_of(settings, url)),
          closed};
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
  return HttpClient(std::move(settings));
}

}  // namespace tavrin
