/*
 * Turns the progress and the outcome of an installation into compact JSON text and sends it
 * through the shell as named events. Both serializers build their object member by member with one
 * helper, so the order of their calls is the order of the keys. A missing optional is written as
 * null and keeps its key. The emit functions serialize and send in one step and keep no state.
 */
#include "install/install_events.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json_number.hpp"

namespace tavrin {
namespace {

// Texts come from feeds and system errors; a stray invalid byte must not lose the event.
std::string json_text(std::string_view text) {
  // The default handler throws on bytes that aren't UTF-8; this one writes U+FFFD in their place.
  // The indent of -1 keeps the text on one line.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string text_or_null(const std::optional<std::string>& text) {
  return text ? json_text(*text) : "null";
}

// Appends `"key":value` to an object being written, with the comma after an earlier member.
void append_member(std::string& json, std::string_view key, std::string_view value) {
  // A size of 1 means only the opening brace is there, so callers must start the text with `{`.
  if (json.size() > 1) json += ',';
  json += json_text(key);
  json += ':';
  json += value;
}

}  // namespace

std::string_view state_name(InstallState state) {
  switch (state) {
    case InstallState::Parsing:
      return page::phase::kParsing;
    case InstallState::Downloading:
      return page::phase::kDownloading;
    case InstallState::Installing:
      return page::phase::kInstalling;
  }
  // Reached only by a value that is no enumerator, such as a cast 0, as the enum starts at 1.
  return page::phase::kParsing;
}

// Written by hand because the number texts and the key order are fixed.
std::string to_json(const InstallStatePayload& payload) {
  namespace field = page::install_state_changed;
  // JSON has no way to write NaN or infinity.
  const bool has_progress = payload.progress && std::isfinite(*payload.progress);
  std::string json = "{";
  append_member(json, field::kState, json_text(state_name(payload.state)));
  append_member(json, field::kRole, text_or_null(payload.role));
  append_member(json, field::kProgress,
                has_progress ? json_number(*payload.progress) : std::string("null"));
  append_member(json, field::kTotalBytes,
                payload.total_bytes ? std::to_string(*payload.total_bytes) : std::string("null"));
  append_member(json, field::kRetryIn,
                payload.retry_in ? std::to_string(*payload.retry_in) : std::string("null"));
  return json + "}";
}

std::string to_json(const InstallResult& result) {
  namespace field = page::install_finished;
  std::string json = "{";
  append_member(json, field::kError, result.error ? "true" : "false");
  append_member(json, field::kMessage, text_or_null(result.message));
  if (!result.cause) {
    append_member(json, field::kCause, "null");
    return json + "}";
  }
  std::string cause = "{";
  append_member(cause, field::cause::kCode, json_text(result.cause->code));
  append_member(cause, field::cause::kMissingBytes,
                result.cause->missing_bytes ? std::to_string(*result.cause->missing_bytes)
                                            : std::string("null"));
  // The nested object is already JSON, so it goes in as it is; json_text would turn it into a
  // quoted string.
  append_member(json, field::kCause, cause + "}");
  return json + "}";
}

void emit_install_state(Shell& shell, const InstallStatePayload& payload) {
  shell.emit(kInstallStateChanged, to_json(payload));
}

void emit_install_finished(Shell& shell, const InstallResult& result) {
  shell.emit(kInstallFinished, to_json(result));
}

}  // namespace tavrin
