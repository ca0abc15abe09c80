// The desktop's proxy settings as libproxy reads them, through real proxies (tinyproxy): each
// test has a GNOME session's settings of its own and makes its own libproxy factory after them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/http_client.hpp"
#include "core/proxy_routes.hpp"
#include "support/gnome_proxy_settings.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/pac_server.hpp"
#include "support/scoped_env.hpp"
#include "support/tinyproxy.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::GnomeProxySettings;
using testing::LocalServer;
using testing::LogCapture;
using testing::PacServer;
using testing::RefusingPort;
using testing::ScopedEnv;
using testing::TinyProxy;

// None of the environment's proxy variables, unless a test sets one.
struct NoProxyVariables {
  // Both spellings of each name are cleared, since a value left over from the machine running the
  // tests would take precedence over the desktop settings under test.
  ScopedEnv http_upper{"HTTP_PROXY", std::nullopt}, http_lower{"http_proxy", std::nullopt};
  ScopedEnv https_upper{"HTTPS_PROXY", std::nullopt}, https_lower{"https_proxy", std::nullopt};
  ScopedEnv all_upper{"ALL_PROXY", std::nullopt}, all_lower{"all_proxy", std::nullopt};
  ScopedEnv no_upper{"NO_PROXY", std::nullopt}, no_lower{"no_proxy", std::nullopt};
};

LocalServer feed_server() {
  return LocalServer([](httplib::Server& s) {
    s.Get("/feed.yml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("version: 1.0.0", "text/yaml");
    });
  });
}

// The run's client, as the installation makes it, with the system's proxies read by libproxy.
HttpClient run_client(std::chrono::milliseconds bound = ProxyRoutes::kDefaultBound) {
  // Each call makes its own libproxy source, and libproxy's factory is only made on the first
  // question. A test therefore has its desktop settings in place before the client's first
  // request.
  ClientSharing sharing;
  sharing.system_proxies = std::make_shared<ProxyRoutes>(make_libproxy_proxies(), bound);
  auto client = create_http_client(std::nullopt, sharing);
  // An exception, because gtest's ASSERT macros need a function that returns void; gtest reports
  // it as a failure of the running test.
  if (!client) throw std::runtime_error(client.error().message);
  return *client;
}

// Fills in placeholders such as {proxy}, at each place they occur. The search starts again from
// the front after each replacement, so a value must not contain its own placeholder, or the loop
// would not end.
std::string replaced(std::string text, const std::map<std::string, std::string>& names) {
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

TEST(SystemProxies, TheDesktopsAutoConfigurationScriptChoosesEachAddressesWay) {
  struct Case {
    const char* name;
    std::string script;  // {proxy}: the live proxy's "127.0.0.1:port", {dead}: a refusing one's
    std::string host;    // of the feed's address
    bool via_proxy;
  };
  const std::string one_host =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == 'localhost') return 'PROXY {proxy}';\n"
      "  return 'DIRECT';\n"
      "}\n";
  // Both host names lead to the same local server, so only the script's comparison of the host
  // decides the way. The last script lists a proxy that refuses connections first: the request has
  // to move on to the second entry and must not fall through to DIRECT.
  const std::vector<Case> cases = {
      {"TheNamedHostThroughTheProxy", one_host, "localhost", true},
      {"AnyOtherDirectly", one_host, "127.0.0.1", false},
      {"PastAProxyThatCannotBeReached",
       "function FindProxyForURL(url, host) { return 'PROXY {dead}; PROXY {proxy}; DIRECT'; }",
       "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoProxyVariables no_variables;
    TinyProxy proxy;
    RefusingPort dead;
    const auto server = feed_server();
    // The ports are known only once the proxy and the refusing port exist, so the script's text is
    // completed here, before the server that hands it out is made.
    const std::map<std::string, std::string> names = {
        {"{proxy}", proxy.authority()}, {"{dead}", "127.0.0.1:" + std::to_string(dead.port())}};
    PacServer pac(replaced(c.script, names));
    GnomeProxySettings desktop;
    desktop.use_pac(pac.url());
    const auto client = run_client();

    LogCapture log;
    // Built from the case's host instead of server.url, because the script chooses by the host as
    // the address spells it.
    const std::string origin = "http://" + c.host + ":" + std::to_string(server.port());
    const std::string url = origin + "/feed.yml";
    auto response = client.get(url);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "version: 1.0.0");
    // A plain HTTP request to a proxy names the whole address, so the record shows the full URL.
    // For the direct case the empty list proves that the proxy was passed by, which the feed's
    // body alone would not show.
    EXPECT_EQ(proxy.requests(),
              c.via_proxy ? std::vector<std::string>{"GET " + url} : std::vector<std::string>{});
    // In the case with the refusing proxy, too, the line sought names the live one, although the
    // script puts it second.
    EXPECT_TRUE(log.contains("system proxy for " + origin + ": " +
                             (c.via_proxy ? "http://" + proxy.authority() : "direct")))
        << ::testing::PrintToString(log.lines());
    // The script is fetched once for the request, even when its first proxy fails and the next is
    // tried.
    EXPECT_EQ(pac.fetches(), 1);
  }
}

// A script that never returns holds up nothing but its own thread: the request goes directly
// once the bound has passed.
TEST(SystemProxies, AScriptThatNeverReturnsIsGivenUpAfterTheBound) {
  NoProxyVariables no_variables;
  TinyProxy proxy;
  PacServer pac("function FindProxyForURL(url, host) { while (true) {} }");
  GnomeProxySettings desktop;
  desktop.use_pac(pac.url());
  // A short bound keeps the test quick, and its value appears in the message expected below.
  const auto client = run_client(500ms);
  const auto server = feed_server();

  // Capturing starts after the client is made, so the exact list below holds only what the request
  // itself logs.
  LogCapture log;
  auto response = client.get(server.url("/feed.yml"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "version: 1.0.0");
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // ElementsAre allows no further messages and fixes the order: first why the settings were given
  // up, then the way taken.
  EXPECT_THAT(log.messages("tavrin"),
              ::testing::ElementsAre("the system's proxy settings gave no answer for " + origin +
                                         " within 500 ms: going directly",
                                     "system proxy for " + origin + ": direct"));
  // No setting or script here names this proxy, so a request arriving at it would have taken a
  // route nobody chose.
  EXPECT_THAT(proxy.requests(), ::testing::IsEmpty());
}

// A proxy variable is the user's word for this session: the desktop's script is not even read.
TEST(SystemProxies, TheEnvironmentsProxyComesFirst) {
  // The feed's address is plain HTTP, so the variables for HTTP and for all schemes apply to it,
  // and HTTPS_PROXY has no place in the list.
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    NoProxyVariables no_variables;
    // Two live proxies, so that a wrong choice shows up as a request in the other one's record
    // instead of as a failed connection.
    TinyProxy named, desktops;
    PacServer pac("function FindProxyForURL(url, host) { return 'PROXY " + desktops.authority() +
                  "'; }");
    GnomeProxySettings desktop;
    desktop.use_pac(pac.url());
    // Comes after no_variables, which clears the same name, and before the client is made. Being
    // declared later, it is also destroyed first.
    ScopedEnv chosen(variable, "http://" + named.authority());
    const auto client = run_client();
    const auto server = feed_server();

    auto response = client.get(server.url("/feed.yml"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "version: 1.0.0");
    EXPECT_THAT(named.requests(), ::testing::ElementsAre("GET " + server.url("/feed.yml")));
    EXPECT_THAT(desktops.requests(), ::testing::IsEmpty());
    EXPECT_EQ(pac.fetches(), 0);
  }
}

// Credentials in the desktop's settings (GNOME's manual proxy with authentication) or in a proxy
// variable reach a proxy that asks for them; without them its 407 is the answer, and the log
// names the proxy without any password.
TEST(SystemProxies, CredentialsFromTheDesktopOrTheEnvironmentReachTheProxy) {
  struct Case {
    const char* name;
    bool from_desktop;
    std::optional<std::string> password;  // none: no credentials given
    long status;
    std::string line;  // {authority}: the proxy's "127.0.0.1:port"
  };
  // Still holds the {url} placeholder, which is filled in along with the others once the server's
  // port is known.
  const std::string none_given =
      "asked for credentials (407) for {url}: no user and password are "
      "set for it";
  // Messages are matched whole, so small differences count: in the 407 lines the proxy's address
  // ends in a slash when it comes from the variable, and has none when it comes from the desktop.
  const std::vector<Case> cases = {
      {"DesktopWithCredentials", true, "s3cret", 200,
       "system proxy for {origin}: http://user:***@{authority}"},
      {"DesktopWithout", true, std::nullopt, 407, "the proxy http://{authority} " + none_given},
      {"EnvironmentWithCredentials", false, "s3cret", 200,
       "use http proxy: http://user:***@{authority}"},
      {"EnvironmentWithout", false, std::nullopt, 407,
       "the proxy http://{authority}/ " + none_given},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoProxyVariables no_variables;
    // The proxy demands credentials in each case; the cases differ only in whether the client has
    // been given any, and from where.
    TinyProxy proxy(TinyProxy::Credentials{"user", "s3cret"});
    GnomeProxySettings desktop;
    // Optional, so that the variable can be set inside the else branch below and yet stay set
    // until the request is done.
    std::optional<ScopedEnv> variable;
    const std::string userinfo = c.password ? "user:" + *c.password + "@" : "";
    if (c.from_desktop) {
      // The values are written as GVariant text: strings need their own single quotes inside the
      // C++ string, while the port and the boolean go without.
      desktop.set("org.gnome.system.proxy", "mode", "'manual'");
      desktop.set("org.gnome.system.proxy", "ignore-hosts", "[]");
      desktop.set("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
      desktop.set("org.gnome.system.proxy.http", "port", std::to_string(proxy.port()));
      if (c.password) {
        desktop.set("org.gnome.system.proxy.http", "use-authentication", "true");
        desktop.set("org.gnome.system.proxy.http", "authentication-user", "'user'");
        desktop.set("org.gnome.system.proxy.http", "authentication-password",
                    "'" + *c.password + "'");
      }
    } else {
      variable.emplace("HTTP_PROXY", "http://" + userinfo + proxy.authority());
    }
    // Starts before the client is made, unlike in the test of the bound, so that lines logged
    // while the client is set up are captured as well.
    LogCapture log;
    const auto client = run_client();
    const auto server = feed_server();
    const std::string url = server.url("/feed.yml");

    auto response = client.get(url);
    // A 407 is a response like any other to the client, not an error, so this holds in the cases
    // without credentials too.
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, c.status);
    // Exactly one request in each case: a 407 is not followed by another try through the proxy.
    EXPECT_THAT(proxy.requests(), ::testing::ElementsAre("GET " + url));
    const std::map<std::string, std::string> names = {
        {"{authority}", proxy.authority()},
        {"{url}", url},
        {"{origin}", "http://127.0.0.1:" + std::to_string(server.port())}};
    EXPECT_THAT(log.messages("tavrin"), ::testing::Contains(replaced(c.line, names)));
    // Searches all captured lines, not just the expected one, since a password could slip into any
    // of them.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tavrin
