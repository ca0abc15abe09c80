#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <streambuf>
#include <string_view>

namespace tavrin {

// Hands a text to yaml-cpp and ends it early once yaml-cpp reads too far past the last node it
// reported. yaml-cpp keeps every token it can't place yet, at a hundred bytes or more each: a flow
// collection, say, waits whole until its line ends, since a ":" there would make it a key. How far
// it reads ahead is what costs memory. The distance is counted in YAML indicators (brackets,
// commas, colons, quotes and the like): every token but a plain scalar begins with one, plain
// scalars lie between them, and a long scalar is a single token.
class ReadAheadBound final : public std::streambuf {
 public:
  ReadAheadBound(std::string_view text, std::size_t max_pending)
      : text_(text), max_pending_(max_pending), offsets_are_bytes_(!read_as_wide(text)) {}

  // yaml-cpp reported a node that starts at `offset`: nothing before it is held any more.
  void settle(std::size_t offset) {
    offset = std::min(offset, handed_);
    if (!offsets_are_bytes_ || offset <= settled_) return;
    pending_ -= indicators(text_.substr(settled_, offset - settled_));
    settled_ = offset;
  }

  // When the text was ended early: the start of the last node yaml-cpp had reported then, after
  // which it held too much.
  std::optional<std::size_t> held_from() const { return held_from_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (handed_ == text_.size() || held_from_) return traits_type::eof();
    const std::size_t end = std::min(handed_ + kPiece, text_.size());
    const std::size_t more = indicators(text_.substr(handed_, end - handed_));
    if (pending_ + more > max_pending_) {
      held_from_ = settled_;
      return traits_type::eof();
    }
    pending_ += more;
    // streambuf's signature; the text is only read. Earlier pieces stay behind the read position
    // for yaml-cpp's put-backs.
    char* const start = const_cast<char*>(text_.data());
    setg(start, start + handed_, start + end);
    handed_ = end;
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t kPiece = 1024;

  // yaml-cpp takes a text that starts with a NUL (or a UTF-16 byte-order mark) for UTF-16 or
  // UTF-32, and its offsets then count the bytes of its UTF-8 reading, not of the text. Nothing
  // is settled for such a text: the bound then counts from its start.
  static bool read_as_wide(std::string_view text) {
    return std::ranges::any_of(text.substr(0, 4),
                               [](char c) { return c == '\0' || c == '\xFE' || c == '\xFF'; });
  }

  static std::size_t indicators(std::string_view part) {
    return static_cast<std::size_t>(std::ranges::count_if(part, [](char c) {
      return std::string_view("[]{},:?-&*!|>'\"#%@`").find(c) != std::string_view::npos;
    }));
  }

  std::string_view text_;
  std::size_t max_pending_;
  bool offsets_are_bytes_;
  std::size_t handed_ = 0;   // bytes handed to yaml-cpp
  std::size_t settled_ = 0;  // start of the last node yaml-cpp reported
  std::size_t pending_ = 0;  // indicators in [settled_, handed_)
  std::optional<std::size_t> held_from_;
};

}  // namespace tavrin
