#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tavrin {

// The install command waits for the upload before it tells the page the run has ended, so both
// report requests must end within a bounded time.
struct ReportTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds whole{std::chrono::seconds(30)};  // the whole exchange
};

using QueryList = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2" as HTML forms encode it: letters, digits and "*-._" kept, space as "+", every other
// byte as "%XX".
std::string form_encode(const QueryList& query);

// A response whose head arrived; `body` is the whole body, or the client's error when it broke
// off or was too long.
struct ReportReply {
  long status = 0;
  Result<std::string> body;
};

// GET with the whole body read. A body longer than `max_body` bytes, whether its Content-Length
// says so or its bytes show it, ends the transfer at once and becomes the reply's body error.
// Fails when no response arrives.
Result<ReportReply> report_get(std::string_view url, const ReportTimeouts& timeouts,
                               std::size_t max_body);

struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_name;  // set for a file part
};

// POST of a multipart form, parts in the given order, none with a content type of its own. Gives
// the response status; the body is not read. Fails when no response arrives.
Result<long> report_post_form(std::string_view url, const std::vector<FormPart>& parts,
                              const ReportTimeouts& timeouts);

}  // namespace tavrin
