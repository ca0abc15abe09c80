/*
 * Replays scripted writes on a real file while a FollowingDigest follows them, then compares its
 * digest with one computed from the finished file. Writes marked as already there happen before
 * the observer is attached and are reported by hand; the others reach the digest through the
 * file's observer. Scripts that leave a gap or touch a byte twice must give no digest.
 */
#include "download/following_digest.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/digest.hpp"

namespace tavrin {
namespace {

using testing::TempDir;

struct Write {
  std::uint64_t first;
  std::uint64_t size;
  bool already_there = false;  // reported before the digest starts following, as a resumed part
};

struct Case {
  const char* name;
  std::vector<Write> writes;
  bool digested;  // false: the digest must give up and leave the reading to the caller
};

// Four 1 MiB + 7 parts of a 4 MiB + 28 file, written in chunks as parts write them.
constexpr std::uint64_t kPart = (1 << 20) + 7;
// Does not divide kPart, so a full part takes ten whole chunks and an eleventh of 48,553 bytes.
constexpr std::uint64_t kChunk = 100'003;

// Takes one chunk from each unfinished part per pass and stops after a pass that adds none.
// skip_in_last shortens the last part, so the file ends early but has no gap; it must not exceed
// kPart.
std::vector<Write> interleaved_parts(int parts, std::uint64_t skip_in_last = 0) {
  std::vector<Write> writes;
  std::vector<std::uint64_t> done(parts, 0);
  for (bool more = true; more;) {
    more = false;
    // Last part first: the front is written last, so everything ahead waits in runs.
    for (int p = parts - 1; p >= 0; --p) {
      const std::uint64_t left = kPart - done[p] - (p == parts - 1 ? skip_in_last : 0);
      if (left == 0) continue;
      const std::uint64_t size = std::min(kChunk, left);
      writes.push_back({p * kPart + done[p], size});
      done[p] += size;
      more = true;
    }
  }
  return writes;
}

std::vector<Write> resumed_parts() {
  // Each part has its first half from an earlier run; the rest comes now, back to front.
  std::vector<Write> writes;
  for (int p = 0; p < 4; ++p) writes.push_back({p * kPart, kPart / 2, true});
  // kPart is odd: the earlier half has 524,291 bytes and this one 524,292, so the two meet without
  // a gap.
  for (int p = 3; p >= 0; --p) writes.push_back({p * kPart + kPart / 2, kPart - kPart / 2});
  return writes;
}

TEST(FollowingDigestTest, GivesTheFilesDigestOrNothingWhenTheWritesCantBeFollowed) {
  // In GapBeforeTheEnd the run 20 to 30 never joins the front at 10. In RunAheadOverlapped the
  // write 15 to 25 cuts into the waiting run 20 to 30, and filling in 0 to 15 later does not mend
  // that.
  const Case cases[] = {
      {"PartsInterleaved", interleaved_parts(4), true},
      {"OnePart", interleaved_parts(1), true},
      {"ResumedParts", resumed_parts(), true},
      {"NothingWritten", {}, true},
      {"LastPartEndsShort", interleaved_parts(4, 10), true},
      {"GapBeforeTheEnd", {{0, 10}, {20, 10}}, false},
      {"ByteWrittenTwice", {{0, 10}, {5, 10}}, false},
      {"RunAheadOverlapped", {{20, 10}, {15, 10}, {0, 15}}, false},
      {"FrontRewritten", {{0, 10}, {10, 10}, {0, 10}}, false},
  };
  // The fixed seed repeats the same bytes in each run of the test, and random content lets a
  // misplaced chunk show in the digest.
  std::mt19937 random(7);
  const auto random_bytes = [&](std::uint64_t size) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  };
  for (const auto& c : cases) {
    for (const DigestForm form : {DigestForm{DigestAlgorithm::Sha512, DigestText::Base64},
                                  DigestForm{DigestAlgorithm::Md5, DigestText::Hex}}) {
      SCOPED_TRACE(
          fmt::format("{} {}", c.name, form.algorithm == DigestAlgorithm::Md5 ? "MD5" : "SHA-512"));
      TempDir dir;
      const auto path = dir / "file";
      auto file = SharedFile::create(path);
      ASSERT_TRUE(file) << file.error().message;
      for (const auto& write : c.writes) {
        if (write.already_there) {
          ASSERT_TRUE((*file)->write_at(write.first, random_bytes(write.size)));
        }
      }
      const auto following = std::make_shared<FollowingDigest>(*file, form);
      (*file)->observe_writes(
          [&following](std::uint64_t first, std::uint64_t end) { following->written(first, end); });
      // The observer did not see these writes. Unreported, they would leave the front at 0 and
      // finish would give nothing.
      for (const auto& write : c.writes) {
        if (write.already_there) following->written(write.first, write.first + write.size);
      }
      for (const auto& write : c.writes) {
        if (!write.already_there) {
          ASSERT_TRUE((*file)->write_at(write.first, random_bytes(write.size)));
        }
      }
      const auto digest = following->finish();
      if (!c.digested) {
        EXPECT_FALSE(digest.has_value());
        continue;
      }
      const auto read_back = form.algorithm == DigestAlgorithm::Md5 ? calc_md5(path, form.text)
                                                                    : calc_sha512(path, form.text);
      ASSERT_TRUE(read_back);
      ASSERT_TRUE(digest.has_value());
      EXPECT_EQ(*digest, *read_back);
    }
  }
}

}  // namespace
}  // namespace tavrin
