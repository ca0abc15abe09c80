#pragma once

#include <chrono>

#include "core/http_client.hpp"
#include "core/retry_pause.hpp"

namespace tavrin::testing {

// Pauses between tries short enough for tests that go through failures; a server's Retry-After
// is still honoured up to a few seconds.
inline RetryPolicy fast_retries() {
  using namespace std::chrono_literals;
  return {.base = 2ms, .cap = 8ms, .retry_after_cap = 3s};
}

// A client without proxies that pauses so.
inline HttpClientSettings fast_retry_settings() {
  HttpClientSettings settings;
  settings.retry = fast_retries();
  return settings;
}

}  // namespace tavrin::testing
