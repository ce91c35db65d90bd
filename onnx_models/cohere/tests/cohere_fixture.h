#pragma once

// A Cohere model folder with the scripted graphs of make_cohere_models.py.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx::testing {

inline constexpr std::string_view kCohereVocab =
    "<unk> 0\n<pad> 1\n<|nospeech|> 2\n<|endoftext|> 3\n<|startofcontext|> 4\n<|startoftranscript|> 5\n"
    "<|emo:undefined|> 6\n<|en|> 7\n<|zh|> 8\n<|pnc|> 9\n<|noitn|> 10\n<|notimestamp|> 11\n<|nodiarize|> 12\n"
    "\u2581hello 13\n\u2581world 14\n<0x41> 15\n\u2581's 16\n\u2581 17\nWRONG 18\n<0xC3> 19\n";
inline constexpr std::int64_t kCohereHello = 13;
inline constexpr std::int64_t kCohereWorld = 14;
inline constexpr std::int64_t kCohereEnd = 3;
inline constexpr std::int64_t kCohereWrong = 18;
inline constexpr std::size_t kCohereVocabSize = 20;

struct CohereFixture {
  std::vector<std::int64_t> rows = {};
  std::vector<std::int64_t> fill = {kCohereEnd};
  std::size_t prompt = 9;
  std::string names = "native";
  std::string encoder_input = "audio";
  std::vector<std::string> variants = {};
  // Native file names in the folder, or merged ones in its "onnx" subfolder.
  bool merged_files = false;
  std::string vocab = std::string(kCohereVocab);
};

class CohereFolder {
 public:
  // Spec and vocabulary only: `write_all` writes the graphs of several folders in one run.
  struct Later {};
  CohereFolder(Later, const CohereFixture& fixture) {
    const nlohmann::json spec = {{"vocab_size", kCohereVocabSize}, {"prompt", fixture.prompt},
                                 {"rows", fixture.rows},           {"fill", fixture.fill},
                                 {"eos", kCohereEnd},              {"wrong", kCohereWrong},
                                 {"names", fixture.names},         {"encoder_input", fixture.encoder_input},
                                 {"variants", fixture.variants}};
    std::ofstream(folder_.path() / "spec.json") << spec.dump();
    auto files = folder_.path();
    std::string vocab = "tokens.txt";
    encoder_ = files / "cohere-encoder.int8.onnx";
    decoder_ = files / "cohere-decoder.int8.onnx";
    if (fixture.merged_files) {
      files /= "onnx";
      std::filesystem::create_directory(files);
      encoder_ = files / "encoder_model.int8.onnx";
      decoder_ = files / "decoder_model_merged.int8.onnx";
      vocab = "vocabulary.txt";
    }
    std::ofstream(files / vocab) << fixture.vocab;
  }
  explicit CohereFolder(const CohereFixture& fixture) : CohereFolder(Later{}, fixture) {
    written_ = write_graphs(writer(), encoder_, {decoder_.string(), spec_path()});
  }

  static bool write_all(const std::vector<std::unique_ptr<CohereFolder>>& folders) {
    std::vector<std::string> arguments = {folders.front()->decoder_.string(), folders.front()->spec_path()};
    for (std::size_t i = 1; i < folders.size(); ++i) {
      arguments.insert(arguments.end(),
                       {folders[i]->encoder_.string(), folders[i]->decoder_.string(), folders[i]->spec_path()});
    }
    return write_graphs(writer(), folders.front()->encoder_, arguments);
  }

  bool written() const { return written_; }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  static std::filesystem::path writer() {
    return std::filesystem::path(QUORVEL_TEST_SOURCE_DIR) / "make_cohere_models.py";
  }
  std::string spec_path() const { return (folder_.path() / "spec.json").string(); }

  test_support::TempFolder folder_;
  std::filesystem::path encoder_;
  std::filesystem::path decoder_;
  bool written_ = false;
};

}  // namespace quorvel::onnx::testing
