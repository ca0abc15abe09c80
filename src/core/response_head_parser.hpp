#pragma once

#include <string_view>

#include "core/http_client.hpp"

namespace tavrin {

// Follows the head lines curl hands over one at a time (line ending included). Redirects that
// curl follows and 1xx answers each start a new head, so the head counts as complete only for the
// response the body belongs to. The start and end of a head, its status code and a followed
// redirect are judged as curl judges them, so the two never disagree on which response is the
// final one: a status line is read only as the first line of a head, so a header line that looks
// like one is a header.
class ResponseHeadParser {
 public:
  // Takes one line; true when it is the empty line that ends the final response's head.
  bool feed(std::string_view line);

  // The current head: its status line's code and its headers (names and values trimmed). Lines
  // after the final head (trailers) still add to its headers.
  const ResponseHead& head() const { return head_; }
  // Whether the final response's head has ended.
  bool complete() const { return complete_; }

 private:
  void start_head(std::string_view line);

  ResponseHead head_;
  bool has_location_ = false;
  bool complete_ = false;
  bool at_head_start_ = true;  // the next line is the first of a head
};

}  // namespace tavrin
