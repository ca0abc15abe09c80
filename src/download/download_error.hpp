#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavrin {

// A failed download, with the server's answer that ended it when that answer asked the client to
// come back later (a 503 or 429, with or without Retry-After): whoever tries again waits as it
// asks. A plain Error converts to one without such an answer.
struct DownloadError : Error {
  DownloadError(Error error, const std::optional<ResponseHead>& last_answer = std::nullopt)
      : Error(std::move(error)) {
    if (last_answer && asks_to_come_back(last_answer->status)) come_back = last_answer;
  }

  std::optional<ResponseHead> come_back;
};

template <class T>
using DownloadResult = std::expected<T, DownloadError>;

}  // namespace tavrin
