#include "decode/read_text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "frame/utf8_check.h"

namespace quorvel::onnx {

WrapResult<std::string> read_text_file(const std::filesystem::path& path) {
  // stdio rather than a stream: a folder or a read error then reports the system's own text.
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return WrapError::io(std::strerror(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, read);
    if (read < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return WrapError::io(std::strerror(errno));
  if (!is_valid_utf8(text)) return WrapError::io("stream did not contain valid UTF-8");
  return text;
}

}  // namespace quorvel::onnx
