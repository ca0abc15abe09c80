/*
 * Turns GLib's structured log records into lines of the installer's log. Once route_glib_log has
 * installed the writer, GLib calls write_glib_record with the level flags and an array of fields;
 * the writer picks out domain and message, maps the level and logs to the domain's logger.
 */
#include "shell/glib_log.hpp"

#include <mutex>
#include <string_view>

#include "core/log.hpp"

namespace tavrin {
namespace {

// Tests bits instead of comparing values, because the flags can carry more than the level, such as
// G_LOG_FLAG_FATAL.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  // The most severe level bit decides; a program's own levels above DEBUG count as INFO.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  if (flags & G_LOG_LEVEL_DEBUG) return spdlog::level::debug;
  return spdlog::level::info;
}

std::string_view text_of(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* chars = static_cast<const char*>(field.value);
  // A negative length marks a NUL-terminated text.
  return field.length < 0 ? std::string_view(chars)
                          : std::string_view(chars, static_cast<std::size_t>(field.length));
}

}  // namespace

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize count,
                                   gpointer) {
  std::string_view domain = "GLib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "MESSAGE") {
      message = text_of(fields[i]);
    } else if (key == "GLIB_DOMAIN") {
      // An empty domain keeps the default "GLib".
      if (const auto text = text_of(fields[i]); !text.empty()) domain = text;
    }
  }
  // The message is an argument, not the format, so braces in it stay plain text.
  logger_for(domain).log(level_of(level), "{}", message);
  return G_LOG_WRITER_HANDLED;
}

void route_glib_log() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace tavrin
