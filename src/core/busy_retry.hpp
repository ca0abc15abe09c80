#pragma once

#include <string_view>

#include "core/busy_patience.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"

namespace tavrin {

// Whether an ended request met a busy server: an answer that asks to come back later (503, 429),
// or a connection closed before any answer. `head` is the answer's head when one arrived.
bool met_busy_server(const StreamEnd& end, const ResponseHead* head);

// The waits of one request's tries on a busy server. A busy answer is no failure of the request:
// it waits (busy_pause, growing with each busy answer in a row) and tries again without spending
// one of its tries, as long as the run's patience lasts. The request counts as under way for the
// patience (BusyPatience::Request) for the life of this object.
class BusyRetry {
 public:
  BusyRetry(const HttpClient& client, LogTarget target);

  // After a busy answer (`answer` null: the connection closed unanswered): logs the reason and
  // the wait, waits, and gives true; false at once when the patience is spent, so that the answer
  // counts as a failed try.
  bool wait(std::string_view url, const ResponseHead* answer);

  // A request that got through: the next busy answer starts the waits afresh.
  void served() { busy_answers_ = 0; }

 private:
  const HttpClient& client_;
  LogTarget target_;
  BusyPatience::Request request_;
  int busy_answers_ = 0;
};

}  // namespace tavrin
