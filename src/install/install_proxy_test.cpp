// A whole installation behind the proxy the desktop's settings name, as a person behind a company
// proxy starts it from the file manager: no proxy variable, a GNOME session whose settings point
// at an auto-configuration script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/install_run.hpp"
#include "support/gnome_proxy_settings.hpp"
#include "support/install_test_support.hpp"
#include "support/pac_server.hpp"
#include "support/tinyproxy.hpp"

namespace tavrin {
namespace {

using testing::GnomeProxySettings;
using testing::InstallFixture;
using testing::PacServer;
using testing::publish_release;
using testing::TinyProxy;

class InstallProxyTest : public InstallFixture {};

TEST_F(InstallProxyTest, EveryRequestOfTheRunGoesThroughTheDesktopsProxy) {
  TinyProxy proxy;
  PacServer pac("function FindProxyForURL(url, host) { return 'PROXY " + proxy.authority() +
                "; DIRECT'; }");
  GnomeProxySettings desktop;
  desktop.use_pac(pac.url());
  publish_release(site, feed_path(), {"fonts", "themes"});

  RunOptions options = run_options();
  options.system_proxies = make_libproxy_proxies();
  const auto result = run_install(app(site.url("/backup/latest-mac.yml")), output, options);
  settle();
  ASSERT_TRUE(result.has_value()) << result.error().message;

  // Feed, size probes, parts and components: all that reached the site came through the proxy.
  std::vector<std::string> through_proxy;
  for (const auto& target : site.requests()) through_proxy.push_back("GET " + site.url(target));
  EXPECT_THAT(proxy.requests(), ::testing::UnorderedElementsAreArray(through_proxy));
  EXPECT_GE(through_proxy.size(), 4u);
  // One question to the desktop's settings for the one origin, and one line for its way.
  EXPECT_EQ(pac.fetches(), 1);
  EXPECT_THAT(log.messages("tavrin"), ::testing::Contains("system proxy for " + site.origin() +
                                                          ": http://" + proxy.authority())
                                          .Times(1));
}

}  // namespace
}  // namespace tavrin
