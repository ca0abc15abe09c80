#pragma once

#include <string_view>

#include "core/http_client.hpp"

namespace tavrin {

// Follows the head lines curl hands over one at a time (line ending included). Redirects that
// curl follows and 1xx answers each start a new head, so the head counts as complete only for the
// response the body belongs to. The start and end of a head, its status code and a followed
// redirect are judged as curl judges them, so the two never disagree on which response is the
// final one: a status line is read only as the first line of a head, so a header line that looks
// like one is a header. A head is closed by its empty line: the trailer lines curl hands over
// after a body (a followed redirect's or the final one's) are part of no head, and only the next
// answer's status line starts a new one.
class ResponseHeadParser {
 public:
  // Takes one line; true when it is the empty line that ends the final response's head.
  bool feed(std::string_view line);

  // The current head: its status line's code and its headers (names and values trimmed).
  const ResponseHead& head() const { return head_; }
  // Whether the final response's head has ended.
  bool complete() const { return complete_; }

 private:
  // Where the next line belongs.
  enum class Place {
    HeadStart,      // the first line of a head, after an interim answer or at the start
    InHead,         // a header line, or the empty line that ends the head
    AfterRedirect,  // a trailer of the followed redirect's body, or the next answer's status line
    AfterFinal,     // a trailer of the final body
  };

  void start_head(std::string_view line);

  ResponseHead head_;
  bool has_location_ = false;
  bool complete_ = false;
  Place place_ = Place::HeadStart;
};

}  // namespace tavrin
