// A signed feed against what its signature's trusted comment says and against what the user
// installed before: each attack from a real minisign signature, refused with its reason, and the
// near cases that must still be accepted.
#include "parser/feed_signature.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "parser/feed_retrieval.hpp"
#include "support/digests.hpp"
#include "support/local_server.hpp"
#include "support/signing_key.hpp"

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using testing::LocalServer;
using testing::now_seconds;
using testing::SigningKey;

constexpr std::string_view kFeedPath = "/config/mac/a/b/c/latest-mac.yml";
constexpr std::int64_t kDay = 24 * 60 * 60;

// The installer's digest is SHA-512 whatever the row, so a row with an MD5 component is refused
// for the component. The β in its version is there to show a wrong decoding.
std::string feed(const std::string& version, const std::string& component_digest) {
  return "version: " + version +
         "\n"
         "files:\n"
         "  - {url: app.zip, sha512: '" +
         testing::sha512_base64("app") +
         "', size: 3}\n"
         "componments:\n"
         "  - {role: fonts, version: '1.0-β', url: fonts.zip, md5: '" +
         component_digest + "', size: 5}\n";
}

// One row of the table. The defaults describe a feed that is accepted, so a row sets just the
// fields that make its case.
struct Attack {
  std::string name;
  std::string version = "2.0.0";  // the feed's
  // The trusted comment, given the time of the test.
  std::function<std::string(std::int64_t now)> comment = [](std::int64_t t) {
    // Names 2.0.0 outright instead of following the version field: a row that changes version must
    // set comment as well, or it is refused for the mismatch before its own check is reached.
    return testing::feed_claims(t, "2.0.0");
  };
  // What the user installed before; its timestamp counts from the time of the test.
  std::optional<TrustState> installed = {};
  // 0 leaves the age limit off, so rows with an old signature are judged by the other rules alone.
  std::int64_t max_age_days = 0;
  std::string content_type = "text/yaml";
  std::string after_address = {};    // a query or fragment
  std::string after_signature = {};  // appended to the .minisig
  bool md5_component = false;
  std::string reason = {};  // empty: accepted
};

// GoogleTest finds this by its name and prints the row's name where it would otherwise dump the
// struct's bytes.
void PrintTo(const Attack& row, std::ostream* os) { *os << row.name; }

class SignedFeedCheck : public ::testing::TestWithParam<Attack> {
 public:
  // Runs once before the first row, so the rows share one key pair instead of making a new one
  // each time.
  static void SetUpTestSuite() { maker_ = new SigningKey(); }
  static void TearDownTestSuite() { delete maker_; }

 protected:
  static SigningKey* maker_;
};

SigningKey* SignedFeedCheck::maker_ = nullptr;

TEST_P(SignedFeedCheck, RefusesWhatTheSignatureDoesNotVouchFor) {
  const Attack& row = GetParam();
  // Read once, so the claims and the installed state are measured from the same moment. The code
  // under test reads the clock itself a little later, which is why rows about time keep a margin.
  const std::int64_t time = now_seconds();
  const std::string text = feed(
      row.version, row.md5_component ? testing::md5_hex("fonts") : testing::sha512_base64("fonts"));
  // The suffix is added after signing, so it changes the signature file but not what was signed.
  const std::string signature = maker_->sign(text, row.comment(time)) + row.after_signature;
  // The handlers refer to text, signature and row, which are declared earlier and so outlive the
  // server.
  LocalServer server([&](httplib::Server& http) {
    http.Get(std::string(kFeedPath), [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(text, row.content_type);
    });
    // Registered without after_address: httplib matches on the path, so a request with
    // ?channel=beta gets here only if the suffix was put before the query.
    http.Get(std::string(kFeedPath) + ".minisig",
             [&](const httplib::Request&, httplib::Response& response) {
               response.set_content(signature, "application/octet-stream");
             });
  });
  FeedTrust trust{{maker_->public_line()}};
  // Replaces the app and age limit the build was made with, so the rows don't depend on its
  // settings.
  trust.app_id = "com.velmora.strela";
  trust.max_age_days = row.max_age_days;
  // Turns the row's offset into a real time: -kDay becomes the same second yesterday, 0 the moment
  // the claims are counted from.
  if (row.installed)
    trust.installed = TrustState{row.installed->version, time + row.installed->timestamp};

  // Goes through the whole read: fetching the feed, fetching and checking its signature, parsing,
  // then comparing the result with the trust.
  const auto config = parse_yml(HttpClient(HttpClientSettings{}),
                                server.url(kFeedPath) + row.after_address, "", trust);
  if (row.reason.empty()) {
    ASSERT_TRUE(config.has_value()) << config.error().message;
    // The text as signed, whatever charset the header names.
    EXPECT_EQ(config->version, row.version);
    // If the header's iso-8859-1 were applied, the two UTF-8 bytes of β (CE B2) would turn into
    // two other letters.
    EXPECT_EQ(config->componments[0].version, "1.0-β");
    // Le, not Eq, because some accepted rows are signed before the test's time, such as the one
    // six days old.
    EXPECT_THAT(config->signed_at, ::testing::Optional(::testing::Le(time)));
    return;
  }
  ASSERT_FALSE(config.has_value());
  // Only a part is compared, since some messages contain times that change from run to run.
  EXPECT_THAT(config.error().message, HasSubstr(row.reason));
}

const auto kOneDayAgo = [](std::int64_t t) { return testing::feed_claims(t - kDay, "2.0.0"); };

INSTANTIATE_TEST_SUITE_P(
    Attacks, SignedFeedCheck,
    ::testing::Values(
        Attack{.name = "Fresh"},
        Attack{
            .name = "MinisignsHashedAndUnknownFieldsIgnored",
            .comment =
                [](std::int64_t t) { return testing::feed_claims(t, "2.0.0", "\thashed\tci:17"); }},
        Attack{.name = "RollbackOlderVersionNewerSignature",
               .version = "1.0.0",
               .comment = [](std::int64_t t) { return testing::feed_claims(t, "1.0.0"); },
               .installed = TrustState{"2.0.0", -kDay},
               .reason = "version \"1.0.0\" is lower than the installed \"2.0.0\": a rollback is "
                         "refused"},
        Attack{.name = "PreReleaseBelowItsRelease",
               .version = "2.0.0-rc.2",
               .comment = [](std::int64_t t) { return testing::feed_claims(t, "2.0.0-rc.2"); },
               .installed = TrustState{"2.0.0", 0},
               .reason = "a rollback is refused"},
        Attack{.name = "HigherVersionOlderSignature",
               .comment = kOneDayAgo,
               .installed = TrustState{"1.9.9", 0}},
        Attack{.name = "ReplaySameVersionOlderSignature",
               .comment = kOneDayAgo,
               .installed = TrustState{"2.0.0", 0},
               .reason = "before the installed one's timestamp:"},
        Attack{.name = "SameVersionSameSignatureAgain", .installed = TrustState{"2.0.0", 0}},
        Attack{.name = "SameVersionNewerSignature", .installed = TrustState{"2.0.0", -60}},
        Attack{.name = "Expired",
               .comment =
                   [](std::int64_t t) {
                     // Signed a day ago and expired for a minute, so the claim is consistent in
                     // itself and the expiry alone is at fault.
                     return testing::feed_claims(t - kDay, "2.0.0",
                                                 "\texpires:" + std::to_string(t - 60));
                   },
               .reason = "signature expired "},
        Attack{.name = "NotYetExpired",
               .comment =
                   [](std::int64_t t) {
                     // An hour ahead, so that a slow run can't reach the expiry before the check
                     // does.
                     return testing::feed_claims(t, "2.0.0",
                                                 "\texpires:" + std::to_string(t + 3600));
                   }},
        Attack{
            .name = "OlderThanFeedMaxAgeDays",
            .comment = [](std::int64_t t) { return testing::feed_claims(t - 8 * kDay, "2.0.0"); },
            .max_age_days = 7,
            .reason = "signature is 8 days old (timestamp:"},
        Attack{
            .name = "WithinFeedMaxAgeDays",
            .comment = [](std::int64_t t) { return testing::feed_claims(t - 6 * kDay, "2.0.0"); },
            .max_age_days = 7},
        Attack{.name = "AnotherAppsFeed",
               .comment =
                   [](std::int64_t t) {
                     // The third argument holds extra fields and is left empty here to reach the
                     // fourth, the app.
                     return testing::feed_claims(t, "2.0.0", "", "com.other.app");
                   },
               .reason = "signed for app \"com.other.app\", not for \"com.velmora.strela\""},
        Attack{.name = "AnotherFilesSignature",
               .comment =
                   [](std::int64_t t) {
                     // The app is repeated as it should be, so the file name is the one claim that
                     // differs.
                     return testing::feed_claims(t, "2.0.0", "", "com.velmora.strela",
                                                 "latest.yml");
                   },
               .reason = "signature is for file \"latest.yml\", not for \"latest-mac.yml\""},
        Attack{.name = "AnotherVersionsSignature",
               .comment = [](std::int64_t t) { return testing::feed_claims(t, "3.0.0"); },
               .reason = "signed version \"3.0.0\" is not the feed's version \"2.0.0\""},
        Attack{.name = "MinisignsDefaultCommentLacksFields",
               .comment =
                   [](std::int64_t t) {
                     // Written out by hand because feed_claims would add the app and version.
                     // Timestamp and file are present, so the refusal has to name just the two
                     // that are absent.
                     return "timestamp:" + std::to_string(t) + "\tfile:latest-mac.yml\thashed";
                   },
               .reason = "trusted comment lacks app, version"},
        Attack{.name = "VersionThatCantBeCompared",
               .version = "2.0",
               .comment = [](std::int64_t t) { return testing::feed_claims(t, "2.0"); },
               .reason = "version \"2.0\" is not a semantic version"},
        Attack{.name = "InstalledVersionThatCantBeCompared",
               .installed = TrustState{"build 7", 0},
               .reason = "the installed version \"build 7\" is not a semantic version"},
        Attack{.name = "CharsetOfTheHeaderIgnored",
               .content_type = "text/yaml; charset=iso-8859-1"},
        Attack{.name = "TrailingEmptyLine", .after_signature = "\n"},
        Attack{.name = "Md5Component",
               .md5_component = true,
               .reason = "componments[0].md5: a signed feed must vouch for a component by "
                         "SHA-512"},
        Attack{.name = "QueryInTheAddress", .after_address = "?channel=beta"},
        Attack{.name = "FragmentInTheAddress", .after_address = "#top"}),
    [](const auto& info) { return info.param.name; });

TEST(SignatureAddress, TheSuffixGoesOnThePath) {
  // Appending to the whole address would put the suffix after "#f", in the fragment, which isn't
  // sent to a server.
  EXPECT_EQ(signature_address("https://h.example/a/latest-mac.yml?x=1&y=2#f"),
            "https://h.example/a/latest-mac.yml.minisig?x=1&y=2#f");
  // The port stays, and %20 is neither decoded nor escaped a second time to %2520.
  EXPECT_EQ(signature_address("http://127.0.0.1:8080/latest%20mac.yml"),
            "http://127.0.0.1:8080/latest%20mac.yml.minisig");
}

}  // namespace
}  // namespace tavrin
