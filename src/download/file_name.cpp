#include "download/file_name.hpp"

#include <algorithm>
#include <cctype>

#include "core/curl_handle.hpp"

namespace tavrin {

Result<std::string> get_file_name(std::string_view url) {
  ensure_curl_initialised();
  CurlUrl parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fail("not an absolute URL: " + text);
  }
  char* path_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path_text, 0) != CURLUE_OK) {
    return fail("not an absolute URL: " + text);
  }
  const CurlText path(path_text);
  std::string name(path.get());
  name.erase(0, name.rfind('/') + 1);
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace tavrin
