#include "components/component_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::make_archive;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class ComponentRecordTest : public ::testing::Test {
 protected:
  std::filesystem::path components() const { return dir / "components"; }
  std::filesystem::path record() const { return dir / "componments.json"; }

  TempDir dir;
};

TEST_F(ComponentRecordTest, NodeModulesIsRecordedWhereItsArchiveLeftIt) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> archive;
    std::string path;  // recorded, below the component folder
  };
  const std::vector<Case> cases = {
      {"an asar under its temporary name",
       {{"node_modules.asar_tmp", "asar"}},
       "node_modules.asar"},
      {"a folder", {{"node_modules/index.js", "js"}}, "node_modules"},
  };
  const Extractor extractor = testing::kMacOsDir / "7z";
  for (const auto& c : cases) {
    std::filesystem::remove_all(components());
    const auto archive = dir / "cache" / "nm.7z";
    write_file(archive, make_archive(c.archive));
    const LocalComponent node_modules{"node_modules", "3.1.0", 2048, "0123abcd", archive.string()};
    ASSERT_TRUE(install_components({node_modules}, components(), extractor, {}).has_value())
        << c.name;
    ASSERT_TRUE(write_components_json(record(), components(), {node_modules}).has_value());
    EXPECT_EQ(read_file(record()),
              R"({"node_modules":{"role":"node_modules","version":"3.1.0","size":2048,)"
              R"("md5":"0123abcd","path":")" +
                  (components() / c.path).string() + R"("}})")
        << c.name;
  }
}

TEST_F(ComponentRecordTest, TheRecordIsCompactUtf8WithTheLastEntryOfARole) {
  const LocalComponent first{"fonts", "1", 1, "a", "/cache/one.zip"};
  const LocalComponent quoted{"länder \"de\"", "2€", 2, "b", "/cache/two.zip"};
  const LocalComponent last{"fonts", "3", 3, "c", "/cache/three.zip"};
  const LocalComponent broken{"bad", "\xFF", 4, "d", "/cache/four.zip"};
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
    std::filesystem::remove(record());
    const mode_t old = umask(mask);
    const auto written = write_components_json(record(), components(), {});
    umask(old);
    ASSERT_TRUE(written.has_value());
    struct stat info {};
    ASSERT_EQ(stat(record().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
  const auto failed = write_components_json(dir / "missing" / "componments.json", components(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin
