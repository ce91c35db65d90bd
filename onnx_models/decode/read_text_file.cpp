#include "decode/read_text_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "frame/utf8_check.h"

namespace quorvel::onnx {

WrapResult<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return WrapError::io(std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return WrapError::io(std::strerror(errno));
  if (!is_valid_utf8(text)) return WrapError::io("stream did not contain valid UTF-8");
  return text;
}

}  // namespace quorvel::onnx
