#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/curl_handle.hpp"
#include "core/error.hpp"

namespace tavrin {

// How strictly a text is read as a URL.
enum class UrlSyntax {
  // As a transfer takes it: a scheme curl speaks and no character a URL can't hold.
  Strict,
  // As feed texts are written: any scheme, and spaces or other characters a URL can't hold are
  // percent-escaped instead of refused.
  Lenient,
};

enum class UrlPart { Scheme, User, Password, Host, Port, Path, Query, Fragment };

// An absolute URL, parsed and serialised by curl's URL API. Move-only; the handle is freed with
// the object.
class Url {
 public:
  // Fails with curl's text when `text` is not an absolute URL.
  static Result<Url> parse(std::string_view text, UrlSyntax syntax = UrlSyntax::Strict);

  // The part as the URL holds it (percent escapes kept); nothing when the URL has none.
  std::optional<std::string> part(UrlPart part) const;

  // The serialised URL.
  std::string text() const;

  // The reference (relative or absolute) resolved against this URL, read with this URL's syntax.
  Result<Url> resolve(std::string_view reference) const;

  // Replaces the host and, when `host_and_port` names one ("host:port", "[::1]:port"), the port;
  // a bare host keeps the current port. Fails, leaving the URL as it was, when either is refused.
  Result<void> set_host_and_port(std::string_view host_and_port);

  void drop_query();

  // Replaces the path with `path`, percent escapes and all, as part() gives it.
  Result<void> set_path(std::string_view path);

 private:
  Url(CurlUrl handle, UrlSyntax syntax) : handle_(std::move(handle)), syntax_(syntax) {}

  CurlUrl handle_;
  UrlSyntax syntax_;
};

// Whether the text reads as an absolute URL of any scheme.
bool is_absolute_url(std::string_view text);

// "%XX" escapes replaced by their bytes; a "%" that starts no escape stays as it is.
std::string percent_decode(std::string_view text);

// "scheme://host:port" of the address; the address itself when it does not parse (a request to
// it fails anyway, and the callers only need some key).
std::string origin_of(std::string_view url);

}  // namespace tavrin
