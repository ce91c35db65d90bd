#include "ipc/testing/recording_files.h"

#include <fstream>
#include <iterator>
#include <string>

#include "context/scope.h"

namespace quorvel::ipc::testing {

std::optional<PageFile> recording_file(const std::filesystem::path& data_dir, std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  if (!context::local_file_protocol_scope(data_dir).allows(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const bool wav = file.extension() == ".wav";
  return PageFile{wav ? "audio/wav" : "application/octet-stream", std::move(body)};
}

}  // namespace quorvel::ipc::testing
