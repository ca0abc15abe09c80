/*
 * Runs curl's global set-up once; concurrent first callers wait for it.
 */
#include <mutex>

#include "core/curl_handle.hpp"

namespace tavrin {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tavrin
