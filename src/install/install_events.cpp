#include "install/install_events.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json_number.hpp"

namespace tavrin {
namespace {

// Texts come from feeds and system errors; a stray invalid byte must not lose the event.
std::string json_text(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string text_or_null(const std::optional<std::string>& text) {
  return text ? json_text(*text) : "null";
}

}  // namespace

std::string_view state_name(InstallState state) {
  switch (state) {
    case InstallState::Parsing:
      return "Parsing";
    case InstallState::Downloading:
      return "Downloading";
    case InstallState::Installing:
      return "Installing";
  }
  return "Parsing";
}

// Written by hand because the number texts and the key order are fixed.
std::string to_json(const InstallStatePayload& payload) {
  const bool has_progress = payload.progress && std::isfinite(*payload.progress);
  return "{\"state\":" + json_text(state_name(payload.state)) +
         ",\"role\":" + text_or_null(payload.role) +
         ",\"progress\":" + (has_progress ? json_number(*payload.progress) : "null") +
         ",\"total_bytes\":" +
         (payload.total_bytes ? std::to_string(*payload.total_bytes) : "null") + "}";
}

std::string to_json(const InstallResult& result) {
  return std::string("{\"error\":") + (result.error ? "true" : "false") +
         ",\"message\":" + text_or_null(result.message) + "}";
}

void emit_install_state(Shell& shell, const InstallStatePayload& payload) {
  shell.emit(kInstallStateChanged, to_json(payload));
}

void emit_install_finished(Shell& shell, const InstallResult& result) {
  shell.emit(kInstallFinished, to_json(result));
}

}  // namespace tavrin
