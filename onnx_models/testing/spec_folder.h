#pragma once

// A model folder whose graphs the test's writer script makes from the folder's spec.json, alone
// or together with other folders in one writer run.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx::testing {

class SpecFolder {
 public:
  bool written() const { return written_; }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Writes the graphs of every folder in one run of `writer`.
  template <typename Folder>
  static bool write_all(const std::filesystem::path& writer, const std::vector<std::unique_ptr<Folder>>& folders) {
    std::vector<std::string> arguments = {folders.front()->spec_path()};
    for (std::size_t i = 1; i < folders.size(); ++i) {
      arguments.push_back(folders[i]->path().string());
      arguments.push_back(folders[i]->spec_path());
    }
    return testing::write_graphs(writer, folders.front()->path(), arguments);
  }

 protected:
  // Stores `spec` as the folder's spec.json.
  void write_spec(const nlohmann::json& spec) { std::ofstream(folder_.path() / "spec.json") << spec.dump(); }
  // Writes this folder's graphs with `writer` now.
  void write_graphs_with(const std::filesystem::path& writer) {
    written_ = testing::write_graphs(writer, folder_.path(), {spec_path()});
  }

 private:
  std::string spec_path() const { return (folder_.path() / "spec.json").string(); }

  test_support::TempFolder folder_;
  bool written_ = false;
};

}  // namespace quorvel::onnx::testing
