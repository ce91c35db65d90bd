#pragma once

// A table of model folders a load must refuse, each prepared in a folder of its own.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame/wrap_error.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx::testing {

struct RefusedFolder {
  const char* name;
  std::function<void(const std::filesystem::path&)> prepare;
  WrapError::Kind kind;
  std::string text;  // the whole message with the case's folder written as {}; empty: not checked
};

// Prepares each case under `root`, writes the graphs the cases queued with `flush` (one writer
// run), then checks that `load` refuses each folder as its case says.
template <typename Load>
void expect_refused_loads(std::span<const RefusedFolder> cases, const std::filesystem::path& root,
                          const std::function<bool()>& flush, Load load) {
  std::vector<std::filesystem::path> folders;
  for (const RefusedFolder& c : cases) {
    folders.push_back(root / c.name);
    std::filesystem::create_directory(folders.back());
    c.prepare(folders.back());
  }
  QUORVEL_REQUIRE_GRAPHS(flush());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RefusedFolder& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto model = load(folders[i]);
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error().kind, c.kind) << model.error().display();
    if (!c.text.empty()) {
      EXPECT_EQ(model.error().display(), fmt::format(fmt::runtime(c.text), folders[i].string()));
    }
  }
}

}  // namespace quorvel::onnx::testing
