/*
 * Builds small trees of symbolic links on disk and checks which of them check_links_stay_inside
 * accepts. Each row of kCases becomes one test, which creates a file inside the root, another
 * beside it, then the row's links, and compares the outcome with the expected error. Real links
 * are needed because targets are resolved through the file system and not as text.
 */
#include "util/link_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::TempDir;
using testing::write_file;

struct LinkCase {
  std::string name;
  // Links made in order below "root" (a file "root/App/Contents/file" exists), path -> target.
  std::vector<std::pair<std::string, std::string>> links;
  std::string error;  // empty: the tree passes
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const LinkCase& row, std::ostream* os) { *os << row.name; }

class LinkCheckTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkCheckTest, LinksMustStayInsideTheTree) {
  const LinkCase& row = GetParam();
  TempDir dir;
  const auto root = dir / "root";
  write_file(root / "App" / "Contents" / "file", "x");
  // Lies next to root, so the links that climb out reach a file that really exists.
  write_file(dir / "outside", "secret");
  for (const auto& [path, target] : row.links) {
    // A link may sit in a folder that no earlier step made, such as App/Contents/Versions/A.
    std::filesystem::create_directories((root / path).parent_path());
    std::filesystem::create_symlink(target, root / path);
  }
  const auto result = check_links_stay_inside(root);
  if (row.error.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().message;
  } else {
    ASSERT_FALSE(result.has_value());
    // Compares only the beginning, so a row may leave out the link's names or the system's text at
    // the end.
    EXPECT_THAT(result.error().message, ::testing::StartsWith(row.error));
  }
}

// In ClimbsThroughAnotherLink, up leads to App, so the two further steps of chain end beside root,
// although its text alone reads as App/outside. In FolderLinkOutAndALinkBackThroughIt, dir2 comes
// back inside and passes, so the error names dir in whatever order the entries are visited.
const LinkCase kCases[] = {
    {"NoLinks", {}, ""},
    {"FrameworkVersionLinks",
     {{"App/Contents/Versions/A/lib", "../../file"},
      {"App/Contents/Versions/Current", "A"},
      {"App/Contents/lib", "Versions/Current/lib"}},
     ""},
    {"LinkToTheRootItself", {{"App/up", ".."}}, ""},
    {"DanglingLinkInside", {{"App/missing", "Contents/not-there"}}, ""},
    {"AbsoluteTarget",
     {{"App/Contents/abs", "/etc/passwd"}},
     R"(the archive holds a link with an absolute target: "App/Contents/abs" -> "/etc/passwd")"},
    {"ClimbsOut",
     {{"App/Contents/climb", "../../../outside"}},
     R"(the archive holds a link that points outside it: "App/Contents/climb" -> "../../../outside")"},
    {"ClimbsOutWhileMissing",
     {{"App/Contents/climb", "../../../nowhere/file"}},
     "the archive holds a link that points outside it"},
    // Each link alone looks inside when read as text; followed on the disk, the second leaves.
    {"ClimbsThroughAnotherLink",
     {{"App/Contents/up", ".."}, {"App/Contents/chain", "up/../../outside"}},
     "the archive holds a link that points outside it"},
    {"FolderLinkOutAndALinkBackThroughIt",
     {{"App/dir", "../.."}, {"App/dir2", "dir/root/App"}},
     R"(the archive holds a link that points outside it: "App/dir" -> "../..")"},
    {"LinkLoop",
     {{"App/a", "b"}, {"App/b", "a"}},
     "the archive holds a link that can't be followed"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, LinkCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin
