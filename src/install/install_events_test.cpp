/*
 * Pins the exact text of the two event payloads and the names they are sent under. The serializers
 * are compared with whole literal strings, so a change in key order, spacing or number form fails
 * here, which a comparison of parsed JSON would let pass. The last test goes through the emit
 * functions and reads the events back from a fake shell.
 */
#include "install/install_events.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_shell.hpp"

namespace tavrin {
namespace {

TEST(InstallEventsTest, StatePayloadIsCompactWithItsKeysInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero must stay apart from null, and 0.0 keeps its decimal point. 100.0 / 3.0 needs 17 digits
  // to read back as the same double, and 18446744073709551615 is the largest 64-bit count, which a
  // detour through double would round up to 18446744073709551616. The last row's byte FF isn't
  // UTF-8 and comes out as EF BF BD, the bytes of U+FFFD.
  const std::pair<InstallStatePayload, const char*> cases[] = {
      {{InstallState::Parsing, {}, {}, {}, {}},
       R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null,"retry_in":null})"},
      {{InstallState::Downloading, {}, 0.0, 0, {}},
       R"({"state":"Downloading","role":null,"progress":0.0,"total_bytes":0,"retry_in":null})"},
      {{InstallState::Downloading, {}, 100.0, 18446744073709551615ULL, {}},
       R"({"state":"Downloading","role":null,"progress":100.0,"total_bytes":18446744073709551615,"retry_in":null})"},
      {{InstallState::Downloading, {}, 100.0 / 3.0, 3145728, {}},
       R"({"state":"Downloading","role":null,"progress":33.333333333333336,"total_bytes":3145728,"retry_in":null})"},
      {{InstallState::Downloading, {}, nan, 10, {}},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":10,"retry_in":null})"},
      {{InstallState::Downloading, {}, inf, {}, {}},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":null,"retry_in":null})"},
      {{InstallState::Downloading, {}, -inf, {}, {}},
       R"({"state":"Downloading","role":null,"progress":null,"total_bytes":null,"retry_in":null})"},
      {{InstallState::Downloading, {}, 40.0, 100, 12},
       R"({"state":"Downloading","role":null,"progress":40.0,"total_bytes":100,"retry_in":12})"},
      {{InstallState::Installing, "installer", {}, {}, {}},
       R"({"state":"Installing","role":"installer","progress":null,"total_bytes":null,"retry_in":null})"},
      {{InstallState::Installing, "a \"b\"\\\n\xff", {}, {}, {}},
       R"({"state":"Installing","role":"a \"b\"\\\n)"
       "\xef\xbf\xbd"
       R"(","progress":null,"total_bytes":null,"retry_in":null})"},
  };
  for (const auto& [payload, json] : cases) EXPECT_EQ(to_json(payload), json);
}

// An empty message is still a message and stays `""`, while a missing one becomes null. A cause
// without a byte count keeps its missing_bytes key, whereas an absent cause is null as a whole.
TEST(InstallEventsTest, ResultPayload) {
  EXPECT_EQ(to_json(InstallResult{false, {}, {}}),
            R"({"error":false,"message":null,"cause":null})");
  EXPECT_EQ(to_json(InstallResult{true, "download error", InstallCause{"server-busy", {}}}),
            R"({"error":true,"message":"download error",)"
            R"("cause":{"code":"server-busy","missing_bytes":null}})");
  EXPECT_EQ(to_json(InstallResult{true, "", InstallCause{"disk-full", 786432}}),
            R"({"error":true,"message":"","cause":{"code":"disk-full","missing_bytes":786432}})");
}

TEST(InstallEventsTest, EmittedUnderTheirEventNames) {
  FakeShell shell;
  emit_install_state(shell, {InstallState::Parsing, {}, {}, {}, {}});
  emit_install_finished(shell, {true, "not found", InstallCause{"not-found", {}}});
  const auto events = shell.events();
  // The lines below index the list, so a wrong count must stop the test.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "install_state_changed");
  EXPECT_EQ(
      events[0].payload,
      R"({"state":"Parsing","role":null,"progress":null,"total_bytes":null,"retry_in":null})");
  EXPECT_EQ(events[1].name, "install_finished");
  EXPECT_EQ(
      events[1].payload,
      R"({"error":true,"message":"not found","cause":{"code":"not-found","missing_bytes":null}})");
}

}  // namespace
}  // namespace tavrin
