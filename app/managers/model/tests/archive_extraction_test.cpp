// Unpacking folder models: layouts, failures, replacement of an older copy, hostile entries,
// and the events of a whole folder-model download.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_value.h"
#include "download_fixture.h"
#include "managers/model/download/archive_extraction.h"
#include "managers/model/download/archive_unpack.h"
#include "tar_gz_writer.h"

namespace quorvel::managers::testing {
namespace {

// Every path below `root`, relative, sorted; folders end with '/'.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      name += "@";
    } else if (entry.is_directory()) {
      name += "/";
    }
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Extraction : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    start({});
  }
  fs::path archive() const { return models_dir() / "m.partial"; }
  std::optional<std::string> extract() {
    return extract_model_archive(*models_, DownloadEvents(app_, "m"), "m", archive());
  }
};

struct LayoutCase {
  const char* name;
  std::vector<TarEntry> entries;
  std::vector<std::string> result;
};

class ArchiveLayouts : public Extraction, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ArchiveLayouts, BecomeTheModelFolder) {
  write_tar_gz(archive(), GetParam().entries);
  EXPECT_EQ(extract(), std::nullopt);
  EXPECT_EQ(tree(models_dir() / "m"), GetParam().result);
  EXPECT_EQ(read_file(models_dir() / "m" / GetParam().result.back()).empty(), false);
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(models_dir() / "m.extracting"));
  EXPECT_TRUE(models_->extracting_models()->ids.empty());
  EXPECT_EQ(download_events(), (std::vector<std::string>{"model-extraction-started", "model-extraction-completed"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveLayouts,
    ::testing::Values(
        LayoutCase{"OneTopFolderIsFlattened",
                   {tar_folder("model-v1/"), tar_file("model-v1/a.onnx", "a"), tar_file("model-v1/sub/b.txt", "b")},
                   {"a.onnx", "sub/", "sub/b.txt"}},
        LayoutCase{"LooseFilesStay", {tar_file("a.onnx", "a"), tar_file("./b.txt", "b")}, {"a.onnx", "b.txt"}},
        LayoutCase{"TwoTopFoldersStay",
                   {tar_file("x/1.bin", "1"), tar_file("y/2.bin", "2")},
                   {"x/", "x/1.bin", "y/", "y/2.bin"}},
        LayoutCase{"OneFolderBesideLooseFilesKeepsOnlyTheFolder",
                   {tar_file("README", "r"), tar_file("model/a.onnx", "a")},
                   {"a.onnx"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Extraction, BrokenArchivesFailAndLeaveNothingBehind) {
  write_tar_gz(archive(), {tar_file("model/a.onnx", pattern_bytes(200000))});
  const std::string whole = read_file(archive());
  for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("plain text, not gzip")}) {
    events_->clear();
    write_file(archive(), bytes);
    const auto error = extract();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("Failed to extract archive: ")) << *error;
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_FALSE(fs::exists(models_dir() / "m.extracting"));
    EXPECT_FALSE(fs::exists(models_dir() / "m"));
    EXPECT_TRUE(models_->extracting_models()->ids.empty());
    EXPECT_EQ(payloads("model-extraction-failed"),
              (std::vector<core::json::Json>{{{"model_id", "m"}, {"error", *error}}}));
  }
}

TEST_F(Extraction, ReplacesAnOlderCopyAndALeftoverTemporaryFolder) {
  write_file(models_dir() / "m" / "old.onnx", "old");
  write_file(models_dir() / "m.extracting" / "stale.onnx", "stale");
  write_tar_gz(archive(), {tar_file("new.onnx", "new")});
  EXPECT_EQ(extract(), std::nullopt);
  EXPECT_EQ(tree(models_dir() / "m"), std::vector<std::string>{"new.onnx"});
  EXPECT_EQ(tree(models_dir()), (std::vector<std::string>{"m/", "m/new.onnx"}));
}

// A hostile archive writes nothing outside the temporary folder: escaping names fail the whole
// unpack, links are not restored, so a file "through" a link lands inside.
TEST_F(Extraction, HostileEntriesStayInside) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  struct Case {
    std::vector<TarEntry> entries;
    bool fails;
  };
  const std::vector<Case> cases = {
      {{tar_file("../evil", "x")}, true},
      {{tar_file("ok/../../evil", "x")}, true},
      {{tar_file((outside / "abs").string(), "x")}, true},
      {{tar_symlink("link", outside.string()), tar_file("link/through", "x")}, false},
      {{tar_symlink("up", ".."), tar_file("up/evil", "x")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries.front().name);
    fs::remove_all(models_dir() / "m");
    write_tar_gz(archive(), c.entries);
    const auto error = extract();
    EXPECT_EQ(error.has_value(), c.fails);
    if (error) {
      EXPECT_TRUE(error->find("lies outside the target folder") != std::string::npos) << *error;
    }
    EXPECT_TRUE(tree(outside).empty());
    EXPECT_FALSE(fs::exists(models_dir().parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(models_dir() / "evil"));
    for (const auto& name : tree(models_dir())) EXPECT_FALSE(name.ends_with("@")) << name;
  }
}

// The user's own links above the models folder are followed; links inside the archive are not.
TEST_F(Extraction, AModelsFolderReachedThroughALinkUnpacks) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(root_ / "real" / "m.extracting");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  write_tar_gz(archive(), {tar_file("model/a.onnx", "a"), tar_symlink("model/out", outside.string()),
                           tar_file("model/out/through", "x")});

  EXPECT_EQ(unpack_tar_gz(archive(), root_ / "link" / "m.extracting"), std::nullopt);

  EXPECT_EQ(tree(root_ / "real" / "m.extracting"),
            (std::vector<std::string>{"model/", "model/a.onnx", "model/out/", "model/out/through"}));
  EXPECT_TRUE(tree(outside).empty());
}

TEST_F(DownloadFixture, FolderModelDownloadEndsWithTheExtractionEvents) {
  net::testing::LoopbackServer server;
  const fs::path built = root_ / "built.tar.gz";
  write_tar_gz(built, {tar_file("folder/model.onnx", "weights"), tar_file("folder/vocab.txt", "a b")});
  auto data = std::make_shared<const std::string>(read_file(built));
  server.route("GET", "/m.tar.gz", [data](const RecordedRequest& r) { return net::testing::ranged_reply(r, data); });
  start({url_model("m", "m", server.url("/m.tar.gz"), sha256_of(*data), true)});

  EXPECT_EQ(download("m"), std::nullopt);
  EXPECT_EQ(tree(models_dir() / "m"), (std::vector<std::string>{"model.onnx", "vocab.txt"}));
  const std::string size = std::to_string(data->size());
  EXPECT_EQ(download_events(),
            (std::vector<std::string>{"progress 0/" + size, "progress " + size + "/" + size,
                                      "model-verification-started", "model-verification-completed",
                                      "model-extraction-started", "model-extraction-completed",
                                      "model-download-complete"}));
  EXPECT_FALSE(fs::exists(partial("m")));
  EXPECT_TRUE(models_->get_model_info("m")->is_downloaded);
}

}  // namespace
}  // namespace quorvel::managers::testing
