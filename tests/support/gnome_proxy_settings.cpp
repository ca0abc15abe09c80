/*
 * Writes proxy settings through the gsettings tool and names the variables that lead a process to
 * them.
 */
#include "support/gnome_proxy_settings.hpp"

#include "support/child_process.hpp"

namespace tavrin::testing {

GnomeProxySettings::GnomeProxySettings() = default;

void GnomeProxySettings::set(const std::string& schema, const std::string& key,
                             const std::string& value) const {
  run_to_end({"gsettings", "set", schema, key, value});
}

// The inner single quotes belong to the GVariant text, so pac_url must not contain one itself.
void GnomeProxySettings::use_pac(const std::string& pac_url) const {
  set("org.gnome.system.proxy", "mode", "'auto'");
  set("org.gnome.system.proxy", "autoconfig-url", "'" + pac_url + "'");
  set("org.gnome.system.proxy", "ignore-hosts", "[]");
}

// Keep these equal to the ScopedEnv members, or a child would read other settings than the test
// process.
std::vector<std::pair<std::string, std::string>> GnomeProxySettings::environment() const {
  return {{"GSETTINGS_BACKEND", "keyfile"},
          {"XDG_CONFIG_HOME", (home_ / "config").string()},
          {"DESKTOP_SESSION", "gnome"},
          {"XDG_CURRENT_DESKTOP", "GNOME"}};
}

}  // namespace tavrin::testing
