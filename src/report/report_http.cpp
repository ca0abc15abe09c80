#include "report/report_http.hpp"

#include <fmt/core.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/curl_handle.hpp"
#include "core/response_head_parser.hpp"

namespace tavrin {
namespace {

struct CurlMimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

struct Exchange {
  bool keep_body = true;
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  bool body_too_long = false;  // announced or arrived beyond max_body
  ResponseHeadParser parser;
  std::string body;
};

bool announces_more_than(const ResponseHead& head, std::size_t max_body) {
  const auto length = head.header("Content-Length");
  if (!length) return false;
  std::uint64_t announced = 0;
  const auto [end, error] =
      std::from_chars(length->data(), length->data() + length->size(), announced);
  // A length that does not parse is curl's to refuse; one beyond 64 bits is too long anyway.
  if (error == std::errc::result_out_of_range) return true;
  return error == std::errc() && end == length->data() + length->size() && announced > max_body;
}

// Returning less than given from either callback ends the transfer at once.
std::size_t on_header_line(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const bool head_ended = exchange.parser.feed(std::string_view(buffer, size * count));
  if (head_ended && exchange.keep_body &&
      announces_more_than(exchange.parser.head(), exchange.max_body)) {
    exchange.body_too_long = true;
    return 0;
  }
  return size * count;
}

std::size_t on_body_data(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // The rest of an unread body is never waited for.
  if (!exchange.keep_body) return 0;
  const std::size_t length = size * count;
  if (length > exchange.max_body - exchange.body.size()) {
    exchange.body_too_long = true;
    return 0;
  }
  exchange.body.append(buffer, length);
  return length;
}

struct Outcome {
  CURLcode code = CURLE_OK;
  std::string detail;
};

Outcome perform(CURL* h, std::string_view url, const ReportTimeouts& timeouts, Exchange& exchange) {
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The report address comes from the service's reply: it must never reach local files.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.whole.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  const CURLcode code = curl_easy_perform(h);
  // The handle outlives this frame's buffer.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  return {code, error_text[0] != '\0' ? error_text : curl_easy_strerror(code)};
}

std::string no_response_text(std::string_view url, const std::string& detail) {
  return fmt::format("error sending request for url ({}): {}", url, detail);
}

}  // namespace

std::string form_encode(const QueryList& query) {
  std::string encoded;
  for (const auto& [key, value] : query) {
    if (!encoded.empty()) encoded += '&';
    for (const std::string* text : {&key, &value}) {
      for (const char c : *text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
          encoded += c;
        } else if (c == ' ') {
          encoded += '+';
        } else {
          encoded += fmt::format("%{:02X}", byte);
        }
      }
      if (text == &key) encoded += '=';
    }
  }
  return encoded;
}

Result<ReportReply> report_get(std::string_view url, const ReportTimeouts& timeouts,
                               std::size_t max_body) {
  ensure_curl_initialised();
  CurlEasy easy(curl_easy_init());
  if (!easy) return fail("builder error: no transfer handle");
  Exchange exchange;
  exchange.max_body = max_body;
  const Outcome outcome = perform(easy.get(), url, timeouts, exchange);
  const long status = exchange.parser.head().status;
  if (exchange.body_too_long) {
    return ReportReply{
        status, fail(fmt::format("error reading response body: longer than {} bytes", max_body))};
  }
  if (outcome.code == CURLE_OK) return ReportReply{status, std::move(exchange.body)};
  if (!exchange.parser.complete()) return fail(no_response_text(url, outcome.detail));
  return ReportReply{status, fail(fmt::format("error reading response body: {}", outcome.detail))};
}

Result<long> report_post_form(std::string_view url, const std::vector<FormPart>& parts,
                              const ReportTimeouts& timeouts) {
  ensure_curl_initialised();
  CurlEasy easy(curl_easy_init());
  if (!easy) return fail("builder error: no transfer handle");
  CurlMime form(curl_mime_init(easy.get()));
  if (!form) return fail("builder error: no form");
  for (const auto& part : parts) {
    curl_mimepart* added = curl_mime_addpart(form.get());
    // A data part gets no Content-Type from curl unless its file name has a known extension
    // (".zip" is not one); the tests hold the upload to that.
    if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(added, part.value.data(), part.value.size()) != CURLE_OK ||
        (part.file_name && curl_mime_filename(added, part.file_name->c_str()) != CURLE_OK)) {
      return fail(fmt::format("builder error: form part {}", part.name));
    }
  }
  // No "Expect: 100-continue": a server that ignores it would cost a second's wait.
  CurlSlist headers(curl_slist_append(nullptr, "Expect:"));
  if (!headers) return fail("builder error: headers");
  curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

  Exchange exchange;
  exchange.keep_body = false;
  const Outcome outcome = perform(easy.get(), url, timeouts, exchange);
  if (exchange.parser.complete()) return exchange.parser.head().status;
  if (outcome.code == CURLE_OK) return exchange.parser.head().status;
  return fail(no_response_text(url, outcome.detail));
}

}  // namespace tavrin
