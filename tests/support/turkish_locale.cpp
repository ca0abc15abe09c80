/*
 * Compiles tr_TR.UTF-8 with localedef into a temporary folder, points LOCPATH at it and switches
 * the whole process over, handing back an object whose destructor restores the earlier locale.
 */
#include "support/turkish_locale.hpp"

#include <clocale>
#include <cstdlib>

namespace tavrin::testing {

std::unique_ptr<TurkishLocale> TurkishLocale::enter() {
  auto folder = std::make_unique<TempDir>();
  const std::string command =
      "localedef -i tr_TR -f UTF-8 '" + (*folder / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  const char* current = std::setlocale(LC_ALL, nullptr);
  // Copied before the switch, since a later setlocale may overwrite the string it returned.
  std::string previous = current != nullptr ? current : "C";
  auto locpath = std::make_unique<ScopedEnv>("LOCPATH", folder->path().string());
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) return nullptr;
  return std::unique_ptr<TurkishLocale>(
      new TurkishLocale(std::move(previous), std::move(folder), std::move(locpath)));
}

TurkishLocale::~TurkishLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace tavrin::testing
