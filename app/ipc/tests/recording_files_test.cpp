#include "ipc/recording_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvel::ipc {
namespace {

namespace fs = std::filesystem;

TEST(RecordingFilesTest, ServesOnlyFilesDirectlyInTheRecordingsFolder) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-recording-files-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path data = pattern;
  fs::create_directories(data / "recordings" / "nested");
  std::ofstream(data / "recordings" / "quorvel-1.wav") << "RIFF";
  std::ofstream(data / "recordings" / "nested" / "deep.wav") << "RIFF";
  std::ofstream(data / "history.db") << "rows";
  std::ofstream(data / "secret.wav") << "secret";
  fs::create_symlink(data / "secret.wav", data / "recordings" / "link.wav");

  auto served = recording_file(data, (data / "recordings" / "quorvel-1.wav").string());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "audio/wav");
  EXPECT_EQ(served->body, "RIFF");
  for (const fs::path& refused : {data / "history.db", data / "recordings" / "nested" / "deep.wav",
                                  data / "recordings" / ".." / "history.db", data / "recordings" / "link.wav",
                                  data / "recordings" / "missing.wav", fs::path("recordings/quorvel-1.wav"),
                                  fs::path("/etc/passwd")}) {
    EXPECT_EQ(recording_file(data, refused.string()), std::nullopt) << refused;
  }
  fs::remove_all(data);
}

}  // namespace
}  // namespace quorvel::ipc
