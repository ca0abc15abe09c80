// Releases whose feed must carry a maker's minisign signature, signed by the real minisign
// command: what installs, what is refused, and the log line that says why.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/install_run.hpp"
#include "support/install_test_support.hpp"
#include "support/signing_key.hpp"

namespace tavrin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::InstallFixture;
using testing::read_file;
using testing::SigningKey;
using testing::TempDir;
using testing::write_file;

// A signed release vouches for its components by SHA-512.
const testing::ReleaseShape kSigned{.sha512_components = true};

// One base64 character inside the signature bytes (past the algorithm and the key id), changed.
std::string with_changed_signature_byte(std::string minisig) {
  // The first line of a minisign file is a comment and the second holds the signature in base64.
  // Character 40 of that line falls into byte 30 (40 / 4 * 3), past the 10 bytes of algorithm and
  // key id, so the key is still recognised and only the signature fails.
  const auto line = minisig.find('\n') + 1;
  char& c = minisig[line + 40];
  // Swapping between two letters of the alphabet always changes the character and keeps the line
  // valid base64, so the file is not refused as malformed.
  c = c == 'A' ? 'B' : 'A';
  return minisig;
}

std::string with_trusted_comment(const std::string& minisig, const std::string& comment) {
  // The leading newline matters: the first line reads "untrusted comment: ", which contains the
  // rest of the pattern. The 18 is the length of the pattern, newline included. The signature over
  // the comment is left as it was and so no longer fits.
  const auto start = minisig.find("\ntrusted comment: ") + 18;
  return minisig.substr(0, start) + comment + minisig.substr(minisig.find('\n', start));
}

std::string with_first_component_digest(std::string feed, const std::string& digest) {
  // Finds the first component's digest, whose key is "md5" even when the value is a SHA-512. The 6
  // skips the key, the colon, the space and the opening quote; everything up to the closing quote
  // is replaced, so an empty `digest` leaves "".
  const auto at = feed.find("md5: \"") + 6;
  return feed.replace(at, feed.find('"', at) - at, digest);
}

// Public, so the table's rows can serve through the fixture.
class InstallSignedTest : public InstallFixture {
 public:
  // SignedFeedCases inherits this pair, so googletest calls it for both suites, one after the
  // other, and each suite works with its own two keys.
  static void SetUpTestSuite() {
    maker_ = new SigningKey();
    other_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete maker_;
    delete other_;
  }

  // Installs with the fixture's options and only the trust changed. It settles before returning,
  // so that callers may read the log and the files at once.
  Result<void> install(const FeedTrust& trust) {
    RunOptions options = run_options();
    options.feed_trust = trust;
    auto result = run_install(app(site.url("/backup/latest-mac.yml")), output, options);
    settle();
    return result;
  }

  // The signature lies at the feed's own address with ".minisig" appended; tests replace or remove
  // it there.
  std::string signature_path() const { return feed_path() + ".minisig"; }

  // The release as the maker signs it: its trusted comment says what the feed is.
  static std::string maker_signs(const std::string& feed, bool legacy = false,
                                 std::int64_t timestamp = testing::now_seconds(),
                                 const std::string& version = "2.0.0") {
    // The version claimed in the trusted comment has to be passed along when the feed isn't 2.0.0.
    // The default timestamp is taken anew at each call, not once for the suite.
    return maker_->sign(feed, testing::feed_claims(timestamp, version), legacy);
  }

  // Static because the suite's set-up and maker_signs() have no fixture object to work on. The
  // suite owns both keys from SetUpTestSuite to TearDownTestSuite.
  static SigningKey* maker_;
  static SigningKey* other_;
};

SigningKey* InstallSignedTest::maker_ = nullptr;
SigningKey* InstallSignedTest::other_ = nullptr;

// One row of the table. A row describes only how it departs from a correctly signed release, since
// `serve` runs after that release is in place. `name` becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct SignedCase {
  std::string name;
  // Changes what the site serves once the release is published and signed by the maker's key.
  std::function<void(InstallSignedTest&, testing::ReleaseSite&, const testing::Release&)> serve;
  bool other_key_configured_first = false;  // keys: {other, maker} instead of {maker}
  std::string reason =
      {};  // empty: installs; otherwise the log line "Failed to parse yml: {reason}"
};

// Without this googletest would print a failing row as the raw bytes of the struct.
void PrintTo(const SignedCase& row, std::ostream* os) { *os << row.name; }

class SignedFeedCases : public InstallSignedTest,
                        public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedFeedCases, InstallsOnlyWhatTheMakerSigned) {
  const SignedCase& row = GetParam();
  const auto release = testing::publish_release(site, feed_path(), {"fonts"}, kSigned);
  // Signed only after publishing, because the signature covers the exact text of the feed that
  // publish_release made.
  site.put(signature_path(), maker_signs(release.feed));
  row.serve(*this, site, release);
  // With the other key first, the run must go on to the second key and not give up at the first.
  // With the maker's key alone, a signature by the other key is an unknown one.
  const FeedTrust trust{row.other_key_configured_first
                            ? std::vector{other_->public_line(), maker_->public_line()}
                            : std::vector{maker_->public_line()}};

  const auto result = install(trust);
  const auto lines = log.messages("tavrin");
  // The log must also name the key that signed: with two keys configured, that shows which one was
  // accepted.
  if (row.reason.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(std::filesystem::exists(installed_app()));
    EXPECT_THAT(log.messages("tavrin::parser"),
                Contains(HasSubstr("feed signed by key " + maker_->id() + ", trusted comment: ")));
    return;
  }
  ASSERT_FALSE(result.has_value());
  // The error's text is the same for every refusal in the table; what went wrong is told only in
  // the log. The reason is matched as a part of the line, so a row may leave out an ending it
  // can't know, such as a key id.
  EXPECT_EQ(result.error().message, "Failed to parse yml");
  EXPECT_THAT(lines, Contains(HasSubstr("Failed to parse yml: " + row.reason)));
  // The refusal comes before anything is placed: neither the application nor the component may
  // exist.
  EXPECT_FALSE(std::filesystem::exists(installed_app()));
  EXPECT_FALSE(std::filesystem::exists(component_dir() / "fonts"));
}

// For rows that keep the release exactly as published and signed, so that they test the accepted
// case.
const auto kNothingChanged = [](InstallSignedTest&, testing::ReleaseSite&,
                                const testing::Release&) {};

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignedFeedCases,
    ::testing::Values(
        SignedCase{"PrehashedSignature", kNothingChanged},
        SignedCase{"LegacySignature",
                   [](auto& t, auto& site, const auto& release) {
                     // Replaces the first signature with a legacy one of the same feed; both kinds
                     // must be accepted.
                     site.put(t.signature_path(), t.maker_signs(release.feed, true));
                   }},
        SignedCase{"SecondConfiguredKeySigns", kNothingChanged, true},
        SignedCase{"OneByteOfTheFeedChanged",
                   [](auto& t, auto& site, const auto& release) {
                     std::string feed = release.feed;
                     // Turns the first "2.0.0" into "2.0.1". The feed keeps its length and stays
                     // well-formed, so only the signature can give the change away.
                     feed[feed.find("2.0.0") + 4] = '1';
                     site.put(t.feed_path(), feed);
                   },
                   false, "signature does not match"},
        SignedCase{"OneByteOfTheSignatureChanged",
                   [](auto& t, auto& site, const auto& release) {
                     site.put(t.signature_path(),
                              with_changed_signature_byte(t.maker_signs(release.feed)));
                   },
                   false, "signature does not match"},
        SignedCase{"TrustedCommentChanged",
                   [](auto& t, auto& site, const auto& release) {
                     // The signature over the feed itself still fits. What fails is the second
                     // one, which covers the trusted comment, so claims can't be exchanged under a
                     // genuine feed signature.
                     site.put(t.signature_path(),
                              with_trusted_comment(t.maker_signs(release.feed),
                                                   testing::feed_claims(0, "9.9.9")));
                   },
                   false, "trusted comment signature does not match"},
        SignedCase{"AnotherKeySigns",
                   [](auto& t, auto& site, const auto& release) {
                     // A correct signature of the right feed, but by a key that is not in the
                     // configured list.
                     site.put(t.signature_path(),
                              t.other_->sign(release.feed, testing::feed_claims(0, "2.0.0")));
                   },
                   false, "signed by an unknown key "},
        SignedCase{"SignatureAnswered404",
                   [](auto& t, auto& site, const auto&) { site.remove(t.signature_path()); }, false,
                   "signature missing: "},
        SignedCase{"SignatureIsGarbage",
                   [](auto& t, auto& site, const auto&) {
                     // Stands for a server that answers a missing file with a page and a success
                     // status: it must be refused as malformed, not reported as missing.
                     site.put(t.signature_path(), "<html>not found</html>\n");
                   },
                   false, "signature is malformed: "},
        SignedCase{"SignatureIsHuge",
                   [](auto& t, auto& site, const auto& release) {
                     // Begins with a genuine signature, followed by 64 MiB of filler, 67108864
                     // bytes against the limit of 16384. The size alone has to refuse it, even
                     // though the beginning would verify.
                     site.put(t.signature_path(),
                              t.maker_signs(release.feed) + std::string(64 * 1024 * 1024, 'A'));
                   },
                   false, "signature is malformed: larger than 16 KiB (16384 bytes)"},
        SignedCase{"SignedFeedWithAnEmptyDigest",
                   [](auto& t, auto& site, const auto& release) {
                     // The digest is emptied before signing, so the signature fits and only the
                     // rule about digests is left to refuse the feed. The index 0 in the reason is
                     // "fonts", the only component.
                     const auto feed = with_first_component_digest(release.feed, "");
                     site.put(t.feed_path(), feed);
                     site.put(t.signature_path(), t.maker_signs(feed));
                   },
                   false, "componments[0].md5: a signed feed must give every digest"}),
    [](const auto& info) { return info.param.name; });

// The steps build on one another in the same home: each installation leaves a trust state, and the
// next feed is measured against it.
TEST_F(InstallSignedTest, NoLowerVersionNorOlderSignatureAfterASignedInstallation) {
  const FeedTrust trust{{maker_->public_line()}};
  // A minute back, so that signed_at + 30 below is later than the installed signature and still
  // not in the future.
  const std::int64_t signed_at = testing::now_seconds() - 60;
  // Replaces the feed and its signature at the same addresses, so each call changes what the next
  // install() finds. The components carry SHA-512 digests here too.
  const auto publish = [&](const std::string& version, std::int64_t timestamp) {
    const auto release = testing::publish_release(site, feed_path(), {"fonts"}, {version, true});
    site.put(signature_path(), maker_signs(release.feed, false, timestamp, version));
  };
  const auto state = [&] { return read_file(app_data() / "feed-trust.json"); };
  // Expects the exact log line, and that neither the snapshot nor the trust state changed. The log
  // keeps earlier lines, so each call needs a reason of its own. A failed ASSERT leaves only this
  // lambda, and the test goes on.
  const auto refused = [&](const std::string& reason) {
    const auto before = snapshot();
    const auto state_before = state();
    const auto result = install(trust);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to parse yml");
    EXPECT_THAT(log.messages("tavrin"), Contains("Failed to parse yml: " + reason));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(state(), state_before);
  };

  publish("2.0.0", signed_at);
  ASSERT_TRUE(install(trust).has_value());
  // Holds the version and the time of the signature that was installed; compared as text, with its
  // indentation and final newline.
  EXPECT_EQ(state(),
            fmt::format("{{\n  \"version\": \"2.0.0\",\n  \"timestamp\": {}\n}}\n", signed_at));
  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.0");

  // The signature is 30 seconds newer than the installed one, yet the lower version is refused: a
  // fresh signature doesn't make up for it.
  publish("1.0.0", signed_at + 30);
  refused("version \"1.0.0\" is lower than the installed \"2.0.0\": a rollback is refused");
  // The same version again, signed 30 seconds before the installed one: with equal versions the
  // timestamp decides.
  publish("2.0.0", signed_at - 30);
  refused(
      fmt::format("version \"2.0.0\" signed at timestamp:{}, before the installed one's "
                  "timestamp:{}: a replay is refused",
                  signed_at - 30, signed_at));

  // A maker withdraws a bad release by publishing a higher version.
  publish("2.0.1", signed_at - 30);
  // This signature is also 30 seconds older than the first one, and still it installs: a higher
  // version is not held to the earlier timestamp.
  ASSERT_TRUE(install(trust).has_value());
  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.1");
  EXPECT_THAT(state(), HasSubstr("\"version\": \"2.0.1\""));

  // Without a state it can read, no feed can be held to it.
  write_file(app_data() / "feed-trust.json", "{}");
  // "{}" is valid JSON without a version or a timestamp. It must count as damage and not as a
  // first installation, which would accept anything. The site still serves the 2.0.1 that has just
  // been installed, so only the state can be the cause, and the file must stay as it is.
  refused("the trust state " + (app_data() / "feed-trust.json").string() + " is damaged");
}

TEST_F(InstallSignedTest, TheSignatureComesFromTheAddressThatServedTheFeed) {
  // The first address refuses connections; the backup serves the feed and its signature.
  testing::RefusingPort closed;
  const auto release = testing::publish_release(site, "/backup/latest-mac.yml", {"fonts"}, kSigned);
  site.put("/backup/latest-mac.yml.minisig", maker_signs(release.feed));
  // This form takes the origin, here a port that refuses connections, so the run has to turn to
  // the backup address given to app().
  RunOptions options = InstallHome::run_options(testing::loopback_url(closed.port(), ""));
  options.feed_trust = FeedTrust{{maker_->public_line()}};

  const auto result = run_install(app(site.url("/backup/latest-mac.yml")), output, options);
  settle();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The signature must be asked for beside the feed that was really read, not beside the first
  // address.
  EXPECT_THAT(site.requests(), Contains("/backup/latest-mac.yml.minisig"));
}

TEST_F(InstallSignedTest, ASignatureAddressThatRefusesConnectionsIsAMissingSignature) {
  testing::RefusingPort closed;
  const auto release = testing::publish_release(site, feed_path(), {"fonts"}, kSigned);
  // The signature's address sends the client on to a port that refuses it.
  testing::LocalServer redirecting([&](httplib::Server& http) {
    http.Get(feed_path(), [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(release.feed, "text/yaml");
    });
    http.Get(signature_path(), [&](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(testing::loopback_url(closed.port(), "/latest-mac.yml.minisig"));
    });
  });
  RunOptions options = InstallHome::run_options(redirecting.url(""));
  options.feed_trust = FeedTrust{{maker_->public_line()}};

  // The backup address is on the same server, which has no handler for it, so no second feed can
  // step in for the first.
  const auto result = run_install(app(redirecting.url("/backup/latest-mac.yml")), output, options);
  settle();
  ASSERT_FALSE(result.has_value());
  // The log names the address that was asked for, not the one the redirect led to.
  EXPECT_THAT(log.messages("tavrin"),
              Contains("Failed to parse yml: signature missing: " +
                       redirecting.url(signature_path()) + " can't be fetched"));
}

TEST_F(InstallSignedTest, ALocalFeedIsCheckedAgainstTheSignatureBesideItAndSoAreItsFiles) {
  const std::string app_archive = testing::make_archive({{"Strela.app/Contents/info.txt", "2.0"}});
  const std::string fonts = testing::make_archive({{"fonts/a.txt", "A"}});
  // Only the file names of the addresses count for a local feed.
  const std::string feed =
      testing::feed_yaml("2.0.0",
                         FileEntry{"https://x.example/app.7z", testing::sha512_base64(app_archive),
                                   app_archive.size()},
                         {{"fonts", "1.0.0", "https://x.example/fonts.7z",
                           testing::sha512_base64(fonts), fonts.size()}});
  TempDir local;
  const auto local_feed = (local / "latest-mac.yml").string();
  write_file(local / "latest-mac.yml", feed);
  write_file(local / "latest-mac.yml.minisig", maker_signs(feed));
  // The application's archive is the right one throughout; only the fonts and the signature change
  // between the three installations.
  write_file(local / "app.7z", app_archive);
  RunOptions options = run_options();
  options.feed_trust = FeedTrust{{maker_->public_line()}};
  const auto install_local = [&] {
    auto result = run_install(app(local_feed), output, options);
    settle();
    return result;
  };

  // A file beside the feed that is not the one the feed names is refused.
  write_file(local / "fonts.7z", "not the signed archive");
  // The feed passes its signature check here, so the failure comes later, from the component's
  // digest, and the page gets "Download failed" in place of the parse error. The log line says
  // "md5" although the digest is a SHA-512.
  auto result = install_local();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Download failed");
  EXPECT_THAT(log.messages("tavrin"), Contains(HasSubstr("fonts md5 not match: ")));

  // With the archive the feed names, the same feed and signature install, so the refused run has
  // left nothing that stands in the way.
  write_file(local / "fonts.7z", fonts);
  result = install_local();
  ASSERT_TRUE(result.has_value()) << result.error().message;

  // Everything else is as in the installation that has just succeeded, which leaves the missing
  // signature file as the only cause of the refusal.
  std::filesystem::remove(local / "latest-mac.yml.minisig");
  result = install_local();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(
      log.messages("tavrin"),
      Contains(HasSubstr("Failed to parse yml: signature missing: " + local_feed + ".minisig: ")));
}

}  // namespace
}  // namespace tavrin
