#pragma once

#include <memory>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// The process runs under "tr_TR.UTF-8" while this lives, as the window toolkit sets a user's locale
// from the environment. In that locale std::tolower leaves 'I' as it is (its lower case is the
// dotless i), which shows code that lowers text by the locale. The locale is compiled from the
// system's sources into a temporary folder; the previous locale comes back at the end.
class TurkishLocale {
 public:
  // Nothing when this machine can't compile the locale (no localedef or no locale sources).
  static std::unique_ptr<TurkishLocale> enter();
  ~TurkishLocale();
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

 private:
  TurkishLocale(std::string previous, std::unique_ptr<TempDir> folder,
                std::unique_ptr<ScopedEnv> locpath)
      : previous_(std::move(previous)), folder_(std::move(folder)), locpath_(std::move(locpath)) {}

  std::string previous_;
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<ScopedEnv> locpath_;
};

}  // namespace tavrin::testing
