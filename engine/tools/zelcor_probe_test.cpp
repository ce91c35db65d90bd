#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "testkit/gguf_fixture.h"

namespace {

std::string run_probe(const std::string& path) {
  const std::string command = std::string(ZELCOR_PROBE_PATH) + " '" + path + "' 2>/dev/null";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::array<char, 256> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  pclose(pipe);
  return output;
}

TEST(ZelcorProbeTest, PrintsStatusArchitectureAndVariant) {
  const std::string dir = ::quorvel::test_support::process_temp_path("");
  zelcor::testkit::GgufFixture().set_str("general.architecture", "Parakeet").write(dir + "probe_unknown.gguf");
  zelcor::testkit::GgufFixture().set_u32("general.architecture", 1).write(dir + "probe_bad.gguf");
  std::ofstream(dir + "probe_short.bin") << "GG";

  struct Case {
    std::string path;
    const char* line;
  };
  const Case cases[] = {
      {dir + "probe_missing.gguf", "status=3 file not found arch= variant=\n"},
      {dir + "probe_short.bin", "status=4 gguf load error arch= variant=\n"},
      {dir + "probe_bad.gguf", "status=4 gguf load error arch= variant=\n"},
      {dir + "probe_unknown.gguf", "status=5 unsupported architecture arch= variant=\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_probe(c.path), c.line) << c.path;
}

}  // namespace
