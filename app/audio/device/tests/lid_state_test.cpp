#include "audio/device/lid_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;

class LidState : public ::testing::Test {
 protected:
  LidState() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-lid-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~LidState() override { fs::remove_all(root_); }

  void lid(const std::string& name, const std::string& state) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "state") << state;
  }

  fs::path root_;
};

TEST_F(LidState, ClosedWhenAnyLidReportsClosed) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> lids;
    bool closed;
  };
  const std::vector<Case> cases = {
      {{{"LID0", "state:      closed\n"}}, true},
      {{{"LID0", "state:      open\n"}}, false},
      {{{"LID0", "state:      open\n"}, {"LID1", "state:      closed\n"}}, true},
      {{{"LID0", ""}}, false},
      {{}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [name, state] : cases[i].lids) lid(name, state);
    EXPECT_EQ(lid_closed(root_), cases[i].closed) << "case " << i;
  }
}

TEST_F(LidState, NoLidFolderCountsAsOpen) { EXPECT_FALSE(lid_closed(root_ / "missing")); }

}  // namespace
}  // namespace quorvel::audio
