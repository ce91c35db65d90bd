#pragma once

#include <map>
#include <string>

struct gguf_context;

namespace zelcor {

// A model file being loaded: built by the core, lent to the architecture's load, freed by the core.
struct ModelFile {
  std::string path;
  std::string architecture;                    // general.architecture
  std::string variant;                         // stt.variant, empty when absent
  std::map<std::string, std::string> strings;  // every STRING entry; the first entry of a key wins
  gguf_context* gguf = nullptr;                // metadata only, no tensor data

  ModelFile() = default;
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;
  ~ModelFile();
};

// Opens `path` as GGUF metadata and fills `file`: 1 for a NULL path, 3 when the file does not
// exist, 4 when it is no readable GGUF file, general.architecture is not a STRING, or
// stt.variant is present with another type; 0 otherwise.
int read_model_header(ModelFile& file, const char* path);

}  // namespace zelcor
