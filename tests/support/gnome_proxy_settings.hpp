#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// A GNOME session's proxy settings in a folder of the test's own: GSettings keeps them in a key
// file there, and the session looks like GNOME's (DESKTOP_SESSION, XDG_CURRENT_DESKTOP), which is
// how libproxy picks its GNOME reader. Values are set with gsettings, as a user would. Must
// exist before the libproxy factory that should read it is made.
class GnomeProxySettings {
 public:
  GnomeProxySettings();

  // `gsettings set {schema} {key} {value}`, value in GVariant text ("'auto'", "[]", "3128").
  void set(const std::string& schema, const std::string& key, const std::string& value) const;

  // Mode "auto" with the auto-configuration script at `pac_url`, and no hosts exempt (GNOME's
  // default exempts localhost and 127.0.0.0/8, where every test server is).
  void use_pac(const std::string& pac_url) const;

  // The variables that make a process read these settings (for a child started with its own
  // environment).
  std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  TempDir home_;
  ScopedEnv backend_{"GSETTINGS_BACKEND", "keyfile"};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
  ScopedEnv session_{"DESKTOP_SESSION", "gnome"};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", "GNOME"};
};

}  // namespace tavrin::testing
