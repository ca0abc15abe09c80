#include "parser/quoted_value.hpp"

#include <fmt/core.h>

#include "core/quoted_text.hpp"

namespace tavrin {

std::string quote_value(std::string_view text) {
  if (text.size() <= kShownValueBytes) return quote_text(text);
  // Back up over the continuation bytes of a character the cut would split (at most three).
  std::size_t cut = kShownValueBytes;
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++step) {
    --cut;
  }
  return fmt::format("{}... ({} bytes)", quote_text(text.substr(0, cut)), text.size());
}

}  // namespace tavrin
