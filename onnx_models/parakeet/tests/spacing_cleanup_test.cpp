#include "parakeet/spacing_cleanup.h"

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

TEST(CleanSpacing, SpacesBeforeWordsBecomeOneAndOthersVanish) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" hello world.", "hello world."},
      {" a   b", "a b"},
      {" a , b", "a, b"},
      {"hello  ", "hello"},
      {"   ", ""},
      {"", ""},
      {" wait ... what ?", "wait... what?"},
      {"x\t\ny", "x y"},
      // Unicode letters are word characters, Unicode white space is white space.
      {"\u3000привет\u00a0мир !", "привет мир!"},
      {" é\u2003ü", "é ü"},
      {" 3 , 4", "3, 4"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clean_spacing(text), expected) << text;
  }
}

}  // namespace
}  // namespace quorvel::onnx
