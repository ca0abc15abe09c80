/*
 * Checks when a ResumeJournal touches the disk by parsing the record file back and comparing the
 * offsets in it. The interval is set to an hour or to zero, so the outcome does not hang on how
 * fast the test runs.
 */
#include "download/resume_journal.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::TempDir;

// Four parts of 100 bytes with nothing written yet: part 2 covers 200 to 299 and its offset is
// 200.
ResumeRecord four_parts() {
  ResumeRecord record{"http://h/big.bin", 400, "\"e\"", {}};
  for (std::uint64_t i = 0; i < 4; ++i) record.parts.push_back({{i * 100, i * 100 + 99}, i * 100});
  return record;
}

// The offsets the record on disk names; empty when there is no readable record.
std::vector<std::uint64_t> offsets_on_disk(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return {};
  const auto record = parse_record(testing::read_file(path));
  if (!record) return {};
  std::vector<std::uint64_t> offsets;
  for (const auto& part : record->parts) offsets.push_back(part.offset);
  return offsets;
}

TEST(ResumeJournal, WritesAtMostOncePerIntervalAndAlwaysWhenFlushed) {
  TempDir dir;
  const auto path = dir / "big.bin.resume";
  ResumeJournal journal(path, four_parts(), std::chrono::hours(1));
  journal.advance(0, 10);  // the first advance finds no earlier writing
  EXPECT_EQ(offsets_on_disk(path), (std::vector<std::uint64_t>{10, 100, 200, 300}));
  journal.advance(0, 20);
  journal.advance(2, 250);
  EXPECT_EQ(offsets_on_disk(path), (std::vector<std::uint64_t>{10, 100, 200, 300}))
      << "within the interval nothing is rewritten";
  // flush ignores the interval and brings out both offsets held back in memory, 20 and 250.
  journal.flush();
  EXPECT_EQ(offsets_on_disk(path), (std::vector<std::uint64_t>{20, 100, 250, 300}));
  EXPECT_EQ(journal.validator(), "\"e\"");

  // With an interval of zero, the time since the last writing is always enough, so each advance
  // rewrites the record.
  ResumeJournal eager(dir / "eager.resume", four_parts(), std::chrono::milliseconds(0));
  eager.advance(3, 333);
  EXPECT_EQ(offsets_on_disk(dir / "eager.resume"), (std::vector<std::uint64_t>{0, 100, 200, 333}));
}

TEST(ResumeJournal, ADroppedRecordIsGoneAndNeverWrittenAgain) {
  TempDir dir;
  const auto path = dir / "big.bin.resume";
  // The zero interval would let the later advance write at once, so only the dropped flag can hold
  // it back.
  ResumeJournal journal(path, four_parts(), std::chrono::milliseconds(0));
  journal.flush();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(journal.dropped());
  journal.drop();
  EXPECT_TRUE(journal.dropped());
  EXPECT_FALSE(std::filesystem::exists(path));
  journal.advance(1, 150);
  journal.flush();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            0)
      << "no temporary file is left either";
}

TEST(ResumeJournal, PartsAdvancingFromTheirOwnThreadsEndInOneWholeRecord) {
  TempDir dir;
  const auto path = dir / "big.bin.resume";
  ResumeJournal journal(path, four_parts(), std::chrono::milliseconds(0));
  std::vector<std::thread> parts;
  for (std::size_t i = 0; i < 4; ++i) {
    parts.emplace_back([&journal, i] {
      // An offset is the end of the written bytes, so part 2 counts from 201 to 300, one past its
      // last byte 299.
      for (std::uint64_t offset = i * 100 + 1; offset <= i * 100 + 100; ++offset) {
        journal.advance(i, offset);
      }
    });
  }
  for (auto& part : parts) part.join();
  journal.flush();
  // Each thread changes only its own part's offset, under the journal's lock, so the final record
  // holds the last value from all four.
  EXPECT_EQ(offsets_on_disk(path), (std::vector<std::uint64_t>{100, 200, 300, 400}));
}

}  // namespace
}  // namespace tavrin
