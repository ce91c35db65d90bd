#pragma once

#include <string>
#include <string_view>

namespace quorvel::onnx {

// White space at the start, before a non-word character or at the end vanishes; white space
// before a word character becomes one space. Unicode word characters and white space.
std::string clean_spacing(std::string_view text);

}  // namespace quorvel::onnx
