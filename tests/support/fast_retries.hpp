#pragma once

#include <chrono>

#include "core/http_client.hpp"
#include "core/retry_pause.hpp"

namespace tavrin::testing {

// Pauses between tries short enough for tests that go through failures; a server's Retry-After
// is still honoured up to a few seconds. No patience with busy servers: a busy answer is a failed
// try at once, as in the tests of failures; the tests of the waits give a patience of their own.
inline RetryPolicy fast_retries() {
  using namespace std::chrono_literals;
  return {.base = 2ms,
          .cap = 8ms,
          .retry_after_cap = 3s,
          .busy_base = 2ms,
          .busy_cap = 8ms,
          .patience = 0ms};
}

// Waits on busy servers short enough for tests, within `patience`.
inline RetryPolicy fast_busy_waits(std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  RetryPolicy policy = fast_retries();
  policy.busy_base = 5ms;
  policy.busy_cap = 40ms;
  policy.patience = patience;
  return policy;
}

// A client without proxies that pauses so.
inline HttpClientSettings fast_retry_settings() {
  HttpClientSettings settings;
  settings.retry = fast_retries();
  return settings;
}

}  // namespace tavrin::testing
