#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrin {

// A place in a text, counted from 0 as YAML::Mark counts it.
struct TextPlace {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Finds where a flow collection ("[" or "{") first opens deeper than a limit, before yaml-cpp
// reads the text: yaml-cpp holds every token of nested flow collections before its own depth
// check, a few hundred bytes each. Reads just enough YAML to leave out what can't open one:
// quoted scalars, comments, plain scalars outside flow collections and the lines of block
// scalars. One pass, nothing kept. It is not a parser (it doesn't track block indentation), so a
// contrived text can hide nesting from it; ReadAheadBound holds yaml-cpp's memory then.
class FlowNestingScan {
 public:
  FlowNestingScan(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  std::optional<TextPlace> first_beyond_limit() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (is_break(at_)) {
        advance();
        // Outside flow collections a plain scalar is taken to end with its line; inside one it
        // goes on until an indicator.
        if (depth_ == 0) in_plain_ = false;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (in_plain_ && !ends_plain()) {
        ++at_;
      } else {
        in_plain_ = false;
        if (!token()) return TextPlace{.line = line_, .column = at_ - line_start_};
      }
    }
    return std::nullopt;
  }

 private:
  bool is_break(std::size_t i) const {
    return text_[i] == '\n' ||
           (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'));
  }
  bool blank_or_end(std::size_t i) const {
    return i >= text_.size() || text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' ||
           text_[i] == '\n';
  }
  static bool flow_indicator(char c) {
    return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
  }
  // ":" and the like are indicators when a blank follows, or in a flow collection an indicator.
  bool indicator_at(std::size_t i) const {
    return blank_or_end(i + 1) || (depth_ > 0 && flow_indicator(text_[i + 1]));
  }

  void advance() {
    if (is_break(at_)) {
      ++line_;
      line_start_ = at_ + 1;
    }
    ++at_;
  }

  // Whether the plain scalar being read ends at the current character, which then starts the
  // next token: a comment, a value indicator or, in a flow collection, a flow indicator.
  bool ends_plain() const {
    const char c = text_[at_];
    if (c == '#') return at_ == line_start_ || text_[at_ - 1] == ' ' || text_[at_ - 1] == '\t';
    if (c == ':') return indicator_at(at_);
    return depth_ > 0 && flow_indicator(c);
  }

  // Reads the token that starts at the current character; false when it opens a flow
  // collection beyond the limit.
  bool token() {
    switch (text_[at_]) {
      case '#':
        skip_to_line_end();
        return true;
      case '[':
      case '{':
        if (++depth_ > max_depth_) return false;
        ++at_;
        return true;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        ++at_;
        return true;
      case ',':
        ++at_;
        return true;
      case '\'':
        skip_single_quoted();
        return true;
      case '"':
        skip_double_quoted();
        return true;
      case '|':
      case '>':
        if (depth_ == 0) {
          skip_block_scalar();
        } else {
          ++at_;
        }
        return true;
      case '&':
      case '*':
      case '!':
        // An anchor, alias or tag name runs to a blank or a flow indicator.
        ++at_;
        while (!blank_or_end(at_) && !flow_indicator(text_[at_])) ++at_;
        return true;
      case '-':
      case '?':
      case ':':
        if (indicator_at(at_)) {
          ++at_;
          return true;
        }
        break;
      default:
        break;
    }
    in_plain_ = true;
    ++at_;
    return true;
  }

  void skip_to_line_end() {
    while (at_ < text_.size() && !is_break(at_)) ++at_;
  }

  // '' stands for one quote. A scalar left open runs to the end, where yaml-cpp refuses it.
  void skip_single_quoted() {
    ++at_;
    while (at_ < text_.size()) {
      if (text_[at_] == '\'') {
        if (at_ + 1 == text_.size() || text_[at_ + 1] != '\'') {
          ++at_;
          return;
        }
        ++at_;
      }
      advance();
    }
  }

  void skip_double_quoted() {
    ++at_;
    while (at_ < text_.size()) {
      if (text_[at_] == '"') {
        ++at_;
        return;
      }
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) advance();
      advance();
    }
  }

  // The header line, then every following line that is blank or indented deeper than the node
  // that holds the block scalar: the key before it, or the "-" of the list item it is.
  void skip_block_scalar() {
    std::size_t parent = line_start_;
    while (parent < at_ && text_[parent] == ' ') ++parent;
    std::size_t first = parent;
    while (first + 1 < at_ && (text_[first] == '-' || text_[first] == '?') &&
           text_[first + 1] == ' ') {
      parent = first;
      first += 2;
      while (first < at_ && text_[first] == ' ') ++first;
    }
    if (first < at_) parent = first;
    const std::size_t indent = parent - line_start_;
    skip_to_line_end();
    while (at_ < text_.size()) {  // at a line break
      std::size_t end = at_ + 1;
      while (end < text_.size() && !is_break(end)) ++end;
      const std::string_view line = text_.substr(at_ + 1, end - at_ - 1);
      const bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
      if (!blank && std::min(line.find_first_not_of(' '), line.size()) <= indent) return;
      advance();
      at_ = end;
    }
  }

  std::string_view text_;
  int max_depth_;
  std::size_t at_ = 0;
  std::size_t line_ = 0;
  std::size_t line_start_ = 0;
  int depth_ = 0;
  bool in_plain_ = false;
};

}  // namespace tavrin
