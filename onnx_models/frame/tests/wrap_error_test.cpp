#include "frame/wrap_error.h"

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

TEST(WrapError, DisplaysEachKindWithItsPrefix) {
  const std::pair<WrapError, std::string_view> cases[] = {
      {WrapError::model_not_found("/m/model.onnx"), "model not found: /m/model.onnx"},
      {WrapError::inference("bad shape"), "inference error: bad shape"},
      {WrapError::audio("too short"), "audio error: too short"},
      {WrapError::config("missing key"), "config error: missing key"},
      {WrapError::io("No such file or directory"), "No such file or directory"},
      {WrapError::other("anything"), "anything"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace quorvel::onnx
