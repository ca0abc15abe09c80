/*
 * Checks what passes between a page and the shell: page URLs, the messages a page posts and the
 * scripts the shell sends back. The plain tests call the URL and parsing functions directly and
 * compare whole results, error texts included. The PageScriptTest cases evaluate the generated
 * scripts in a JavaScriptCore context, where a fake bridge collects events in the global got and
 * run() reads results back as JSON text. GoogleTest builds a new fixture for each test, so a
 * changed location or bridge doesn't carry over.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "shell/gobject_ptr.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

TEST(BridgeProtocolTest, PageUrls) {
  EXPECT_EQ(page_url("index.html"), "tavrin://localhost/index.html");
  EXPECT_EQ(page_url("/trace.html"), "tavrin://localhost/trace.html");
  EXPECT_EQ(page_url("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080/x");
}

TEST(BridgeProtocolTest, OnlyAssetPagesAreOurs) {
  for (const char* url :
       {"tavrin://localhost/index.html", "tavrin://localhost/", "tavrin://localhost/a/b?c#d"}) {
    EXPECT_TRUE(is_asset_page(url)) << url;
  }
  // The refused URLs include some that a looser test would accept: no slash after the host, a host
  // that merely begins with localhost, localhost as the user part before an @, and the asset
  // prefix in the middle of another URL.
  for (const char* url :
       {"", "about:blank", "http://127.0.0.1:8080/index.html", "https://localhost/index.html",
        "tavrin://localhost", "tavrin://localhost.example/index.html",
        "tavrin://localhost@evil.example/", "tavrin://evil.example/", "file:///tavrin://localhost/",
        "data:text/html,tavrin://localhost/"}) {
    EXPECT_FALSE(is_asset_page(url)) << url;
  }
}

TEST(BridgeProtocolTest, ParsesCommandCallsAndWindowOperations) {
  const auto call = parse_page_message(R"({"cmd":"log","args":{"message":"hi"}})");
  ASSERT_TRUE(call.has_value());
  ASSERT_TRUE(std::holds_alternative<CommandCall>(*call));
  EXPECT_EQ(std::get<CommandCall>(*call).name, "log");
  EXPECT_EQ(std::get<CommandCall>(*call).args, (json{{"message", "hi"}}));

  // A call without args parses to a null value, not to an empty object; CommandRouter::dispatch
  // makes the object out of it.
  const auto bare = parse_page_message(R"({"cmd":"init"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(std::get<CommandCall>(*bare).args.is_null());

  // A fractional size is accepted: 387.6 becomes 388, where a plain cast to int would give 387.
  const auto size = parse_page_message(R"({"window":"setInnerSize","width":588,"height":387.6})");
  ASSERT_TRUE(size.has_value());
  ASSERT_TRUE(std::holds_alternative<SetInnerSize>(*size));
  EXPECT_EQ(std::get<SetInnerSize>(*size).width, 588);
  EXPECT_EQ(std::get<SetInnerSize>(*size).height, 388);

  const auto close = parse_page_message(R"({"window":"close"})");
  ASSERT_TRUE(close.has_value());
  EXPECT_TRUE(std::holds_alternative<CloseWindow>(*close));
}

TEST(BridgeProtocolTest, RefusesMalformedMessages) {
  // The exact texts matter because the shell answers the page's call with them. 1e9 is a
  // floating-point number in JSON, so it's printed as 1000000000.0.
  const std::pair<const char*, const char*> cases[] = {
      {"", "malformed message from the page"},
      {"{", "malformed message from the page"},
      {"[]", "malformed message from the page"},
      {R"("log")", "malformed message from the page"},
      {R"({"cmd":5})", "malformed message from the page"},
      {R"({"args":{}})", "malformed message from the page"},
      {R"({"window":"maximize"})", R"(unknown window operation "maximize")"},
      {R"({"window":"setInnerSize","width":588})", "window size needs a numeric height"},
      {R"({"window":"setInnerSize","width":"588","height":1})",
       "window size needs a numeric width"},
      {R"({"window":"setInnerSize","width":0,"height":1})", "window width 0 is out of range"},
      {R"({"window":"setInnerSize","width":1,"height":1e9})",
       "window height 1000000000.0 is out of range"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_page_message(text);
    // An ASSERT, because error() may only be read when there is no value.
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message, error) << text;
  }
}

// Runs the shell's scripts in a bare JavaScript engine that stands in for a page.
class PageScriptTest : public ::testing::Test {
 protected:
  PageScriptTest() : context_(jsc_context_new()) {
    // With window set to globalThis, a global and a property of window are the same thing. The
    // bridge is assigned as a property and not declared with var, since a var can't be deleted and
    // two tests delete it.
    run("var window = globalThis; var location = { protocol: 'tavrin:' }; var got = [];"
        "var bridge = { dispatch: (e, p) => { got.push([e, p]); }, requestClose: () => true };"
        "window.__TAVRIN_BRIDGE__ = bridge;");
  }

  // Returns the value of the script's last expression as JSON text, so a boolean comes back as
  // "true" or "false". An exception fails the test and is cleared, or the next run would report it
  // again.
  std::string run(const std::string& script) {
    auto value = adopt_ref(jsc_context_evaluate(context_.get(), script.c_str(), -1));
    if (auto* exception = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << script;
      jsc_context_clear_exception(context_.get());
      return "";
    }
    // Undefined has no JSON form and gives a null pointer here.
    GCharPtr json(jsc_value_to_json(value.get(), 0));
    return json ? json.get() : "undefined";
  }

  GObjectPtr<JSCContext> context_;
};

TEST_F(PageScriptTest, EventReachesTheBridgeWithThePayloadTextUnchanged) {
  const std::string payloads[] = {
      R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null,"retry_in":null})",
      R"({"error":true,"message":"a \"quote\" and a \\ backslash"})",
      "{\"message\":\"line\\nbreak \xe2\x80\xa8 </script> ${x} ')\"}",
  };
  for (const auto& payload : payloads) {
    // Emptied in each round, so that got holds this payload's event alone.
    run("got = [];");
    run(event_script("install_finished", payload));
    // The payload is compared as a string, so the bridge must get the text itself and not a parsed
    // object. Quotes, backslashes, U+2028 and ${x} would show a script that quotes it wrongly.
    EXPECT_EQ(json::parse(run("got")), json::array({json::array({"install_finished", payload})}));
  }
}

TEST_F(PageScriptTest, EventSkipsPagesOfOtherOriginsAndPagesWithoutTheBridge) {
  run("location = { protocol: 'https:' };");
  run(event_script("install_finished", "{}"));
  EXPECT_EQ(run("got"), "[]");

  run("location = { protocol: 'tavrin:' }; delete window.__TAVRIN_BRIDGE__;");
  run(event_script("install_finished", "{}"));  // must not throw
  EXPECT_EQ(run("got"), "[]");
}

TEST_F(PageScriptTest, CloseRequestTellsWhetherTheBridgeTookIt) {
  EXPECT_EQ(run(close_request_script()), "true");
  run("bridge.requestClose = () => false;");
  EXPECT_EQ(run(close_request_script()), "false");
  // The bridge would say true here, so the false below must come from the page's protocol.
  run("bridge.requestClose = () => true; location = { protocol: 'http:' };");
  EXPECT_EQ(run(close_request_script()), "false");
  run("location = { protocol: 'tavrin:' }; delete window.__TAVRIN_BRIDGE__;");
  EXPECT_EQ(run(close_request_script()), "false");
}

}  // namespace
}  // namespace tavrin
