#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "parser/feed_limits.hpp"

namespace tavrin {

// A response whose head arrived; `body` is the whole body or the client's error when it broke
// off.
struct UrlResponse {
  ResponseHead head;
  Result<std::string> body;
};

// How much of a body is read, and the error it becomes beyond that.
struct BodyLimit {
  std::size_t bytes = kMaxFeedBytes;
  std::string_view too_large = kFeedTooLarge;
};

// GET with two attempts, the second after a pause; the first that brings a response (whatever
// its status, but for 503 and 429, which ask to come back later) is returned. A busy server (such
// an answer, or a connection closed unanswered) is waited out without spending an attempt while
// the client's patience lasts (BusyRetry); after that it is a failed attempt. Failed attempts are
// logged and dropped: nothing after two of them, and `last_busy` (when given) gets the last
// answer that asked to come back, and `why` (when given) why the last attempt failed. A body
// beyond the limit is not read further and becomes an error.
std::optional<UrlResponse> get_url_response(const HttpClient& client, std::string_view url,
                                            BodyLimit limit = {},
                                            std::optional<ResponseHead>* last_busy = nullptr,
                                            std::optional<FailureCause>* why = nullptr);

}  // namespace tavrin
