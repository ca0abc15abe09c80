#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/page_contract.hpp"
#include "core/shell.hpp"

namespace tavrin {

inline constexpr std::string_view kInstallStateChanged = page::install_state_changed::kName;
inline constexpr std::string_view kInstallFinished = page::install_finished::kName;

enum class InstallState { Parsing = 1, Downloading = 2, Installing = 3 };

// Payload of `install_state_changed`.
struct InstallStatePayload {
  InstallState state = InstallState::Parsing;
  std::optional<std::string> role;
  std::optional<double> progress;  // percent; a non-finite value is sent as null
  std::optional<std::uint64_t> total_bytes;
  // While every download waits on a busy server: whole seconds until the soonest next try.
  std::optional<std::uint64_t> retry_in;
  bool operator==(const InstallStatePayload&) const = default;
};

// Why a run failed, as the page is told.
struct InstallCause {
  std::string code;
  std::optional<std::uint64_t> missing_bytes;
  bool operator==(const InstallCause&) const = default;
};

// Payload of `install_finished`.
struct InstallResult {
  bool error = false;
  std::optional<std::string> message;
  std::optional<InstallCause> cause = std::nullopt;  // none on success
  bool operator==(const InstallResult&) const = default;
};

std::string_view state_name(InstallState state);

// Compact JSON with the keys in their fixed order.
std::string to_json(const InstallStatePayload& payload);
std::string to_json(const InstallResult& result);

// Send the events to every window; callable from any thread.
void emit_install_state(Shell& shell, const InstallStatePayload& payload);
void emit_install_finished(Shell& shell, const InstallResult& result);

}  // namespace tavrin
