#include "components/component_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class ComponentRecordTest : public ::testing::Test {
 protected:
  std::filesystem::path components() const { return dir / "components"; }
  std::filesystem::path record() const { return dir / "componments.json"; }

  TempDir dir;
};

TEST_F(ComponentRecordTest, NodeModulesIsRecordedWhereItsArchiveLeavesIt) {
  struct Case {
    std::string name;
    bool folder_will_exist;  // a "node_modules" entry in the component folder once placed
    std::string path;        // recorded, below the component folder
  };
  const Case cases[] = {
      {"an asar under its temporary name", false, "node_modules.asar"},
      {"a folder", true, "node_modules"},
  };
  // The cache path given here must not turn up in the record, which names the place in the
  // component folder instead.
  const LocalComponent node_modules{"node_modules", "3.1.0", 2048, "0123abcd", "/cache/nm.7z"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects the paths the function asks about, to show that it asks once, about the
    // "node_modules" entry, and not about the asar.
    std::vector<std::filesystem::path> asked;
    const auto text =
        component_record_json({node_modules}, components(), [&](const std::filesystem::path& p) {
          asked.push_back(p);
          return c.folder_will_exist;
        });
    EXPECT_EQ(text, R"({"node_modules":{"role":"node_modules","version":"3.1.0","size":2048,)"
                    R"("md5":"0123abcd","path":")" +
                        (components() / c.path).string() + R"("}})");
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{components() / "node_modules"});
  }
}

TEST_F(ComponentRecordTest, TheRecordIsCompactUtf8WithTheLastEntryOfARole) {
  const LocalComponent first{"fonts", "1", 1, "a", "/cache/one.zip"};
  const LocalComponent quoted{"länder \"de\"", "2€", 2, "b", "/cache/two.zip"};
  const LocalComponent last{"fonts", "3", 3, "c", "/cache/three.zip"};
  // The byte 0xFF can't occur in valid UTF-8, so it must come out as the replacement character
  // U+FFFD with the rest of the record intact.
  const LocalComponent broken{"bad", "\xFF", 4, "d", "/cache/four.zip"};
  // "fonts" comes twice: the expected text has the values of version 3 at the place of version 1.
  ASSERT_TRUE(write_components_json(record(), components(), {first, quoted, last, broken}));
  const std::string f = components().string();
  EXPECT_EQ(read_file(record()),
            R"({"fonts":{"role":"fonts","version":"3","size":3,"md5":"c","path":")" + f +
                R"(/fonts"},"länder \"de\"":{"role":"länder \"de\"","version":"2€","size":2,)" +
                R"("md5":"b","path":")" + f + R"(/länder \"de\""},)" +
                R"("bad":{"role":"bad","version":"�","size":4,"md5":"d","path":")" + f +
                R"(/bad"}})");

  ASSERT_TRUE(write_components_json(record(), components(), {}));
  EXPECT_EQ(read_file(record()), "{}") << "written afresh, nothing merged";
}

TEST_F(ComponentRecordTest, TheFileIsCreatedReadWriteForEveryoneLessTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    // The mode is checked for a newly created file, so the one from the previous round has to go
    // first.
    std::filesystem::remove(record());
    const mode_t old = umask(mask);
    const auto written = write_components_json(record(), components(), {});
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test. Mask 022 gives mode 0644, mask 0 gives 0666.
    umask(old);
    ASSERT_TRUE(written.has_value());
    struct stat info {};
    ASSERT_EQ(stat(record().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
  // The parent folder doesn't exist, and the write must report that rather than create it.
  const auto failed = write_components_json(dir / "missing" / "componments.json", components(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin
