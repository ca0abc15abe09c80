/*
 * Answers page requests for the asset scheme from the embedded table. Registration hands WebKit
 * the serve callback with a small heap record that points at the table; serve turns the request
 * path into an asset name, looks it up, decompresses it and passes the result to respond, which
 * builds the WebKit response. Each path through serve finishes the request exactly once, with 200,
 * 404 or 500.
 */
#include "shell/asset_scheme.hpp"

#include <string>

#include "core/log.hpp"
#include "shell/asset_store.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gobject_ptr.hpp"

namespace tavrin {
namespace {

// Holds a view, not a copy, so the asset table must outlive the registration.
struct SchemeData {
  std::span<const EmbeddedAsset> assets;
};

void respond(WebKitURISchemeRequest* request, int status, std::string_view mime_type,
             std::string body) {
  // Read before the move below, which leaves body without a dependable size.
  const auto size = static_cast<gint64>(body.size());
  // The body moves into the bytes and is freed with them.
  auto owned = std::make_unique<std::string>(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { std::unique_ptr<std::string> end(static_cast<std::string*>(data)); },
      owned.get()));
  // From here the free function owns the string. Releasing only after the bytes exist keeps a
  // single owner throughout.
  owned.release();
  auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  // A string_view need not end in a zero byte, which the C calls below rely on.
  const std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = static_cast<SchemeData*>(data)->assets;
  // Asset names may hold spaces, which arrive percent-encoded.
  GCharPtr path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  std::string wanted = path ? path.get() : "";
  if (wanted.empty() || wanted == "/") wanted = "/index.html";

  // Unescaping gives null for a malformed path, and wanted is then "/index.html"; testing path
  // again makes that a 404 instead of the start page.
  const auto* asset = path ? find_asset(assets, wanted) : nullptr;
  if (asset == nullptr) {
    logger(LogTarget::Main).debug("no page asset {}", wanted);
    respond(request, 404, "text/plain", "not found");
    return;
  }
  auto content = decompress_asset(*asset);
  if (!content) {
    logger(LogTarget::Main).error("{}", content.error().message);
    respond(request, 500, "text/plain", content.error().message);
    return;
  }
  respond(request, 200, asset->mime_type, std::move(*content));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> assets) {
  const std::string scheme(kAssetScheme);
  // Ownership passes to the context with release(), and the destroy callback frees the record when
  // WebKit drops the registration.
  auto data = std::make_unique<SchemeData>(SchemeData{assets});
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, data.release(),
      [](gpointer data) { std::unique_ptr<SchemeData> end(static_cast<SchemeData*>(data)); });
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrin
