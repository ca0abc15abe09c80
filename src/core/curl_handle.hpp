/*
 * Gives libcurl's C objects unique_ptr owners, each with a deleter that calls the release function
 * libcurl has for that kind, so early returns leak nothing. An empty owner calls no deleter, and
 * release() hands the duty to the caller.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

namespace tavrin {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// curl_global_init, once per process.
void ensure_curl_initialised();

}  // namespace tavrin
