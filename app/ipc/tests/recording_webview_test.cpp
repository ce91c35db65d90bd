// The History page's recordings in a real WebKitGTK webview on a private display: a page fetches
// a recording of the data folder, whole and as the byte range a media element seeks with, on the
// "asset" scheme at the address the page script's convertFileSrc gives, and is refused files
// outside the recordings folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_value.h"
#include "gui_harness.h"
#include "ipc/page_ipc_script.h"
#include "ipc/recording_files.h"
#include "page_probe.h"
#include "testing/prerequisites.h"

namespace quorvel::ipc {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using desktop::testing::GuiHarness;
using desktop::testing::next_probe;

// One second of a square wave, 8 kHz mono 16-bit.
std::string wav_bytes() {
  constexpr std::uint32_t kRate = 8000, kSamples = 8000;
  std::string out;
  const auto put = [&out](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  out += "RIFF";
  put(36 + kSamples * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(kSamples * 2, 4);
  for (std::uint32_t i = 0; i < kSamples; ++i) put((i / 9) % 2 ? 0x2000 : 0xe000, 2);
  return out;
}

std::string probe_script(const Json& paths) {
  return "const paths = " + paths.dump() + ";\n" + R"JS(
window.addEventListener('load', async () => {
  const report = (probe) => window.__QUORVEL_CHANNEL__.send(JSON.stringify({ probe }));
  const address = (path) => window.__QUORVEL_IPC__.convertFileSrc(path);
  const fetched = async (path, headers) => {
    try {
      const response = await fetch(address(path), { headers });
      const bytes = Array.from(new Uint8Array(await response.arrayBuffer()));
      return { status: response.status, bytes };
    } catch (error) {
      return { error: String(error) };
    }
  };
  const refused = {};
  for (const [name, path] of Object.entries(paths.refused)) refused[name] = (await fetched(path)).status;
  report({
    address: address(paths.good),
    whole: await fetched(paths.good),
    part: await fetched(paths.good, { Range: 'bytes=4-7' }),
    refused,
  });
});
)JS";
}

Json byte_array(std::string_view bytes) {
  Json out = Json::array();
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

TEST(RecordingWebviewTest, APageGetsItsRecordingsOnTheAssetSchemeAndNothingOutsideThem) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-recording-webview-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path data = pattern;
  fs::create_directories(data / "recordings");
  const std::string wav = wav_bytes();
  const fs::path good = data / "recordings" / "quorvel 1.wav";
  std::ofstream(good, std::ios::binary) << wav;
  std::ofstream(data / "secret.wav") << "secret";
  fs::create_symlink(data / "secret.wav", data / "recordings" / "link.wav");

  GuiHarness harness;
  harness.assets["/index.html"] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
  harness.local_files = [data](std::string_view path, std::string_view range) {
    FileReply reply = file_reply(recording_file(data, path), range);
    return desktop::AssetResponse{reply.status, reply.content_type, reply.body, {}, reply.headers};
  };
  QUORVEL_REQUIRE(harness.start());

  const Json paths{{"good", good.string()},
                   {"refused",
                    {{"outside", (data / "secret.wav").string()},
                     {"dotdot", (data / "recordings" / ".." / "secret.wav").string()},
                     {"symlink", (data / "recordings" / "link.wav").string()},
                     {"missing", (data / "recordings" / "missing.wav").string()},
                     {"system", "/etc/passwd"}}}};
  harness.run([&] {
    desktop::WindowOptions main;
    main.label = "main";
    main.inner_size = {400, 300};
    main.init_scripts = {page_ipc_script(), probe_script(paths)};
    ASSERT_TRUE(harness.desktop().create_window(main));

    Json fetched = next_probe(harness);
    EXPECT_TRUE(fetched["address"].get<std::string>().starts_with("asset://localhost/")) << fetched["address"];
    EXPECT_EQ(fetched["whole"]["status"], 200) << fetched["whole"].dump().substr(0, 200);
    EXPECT_TRUE(fetched["whole"]["bytes"] == byte_array(wav));
    EXPECT_EQ(fetched["part"]["status"], 206) << fetched["part"].dump().substr(0, 200);
    EXPECT_EQ(fetched["part"]["bytes"], byte_array(wav.substr(4, 4)));
    EXPECT_EQ(fetched["refused"], Json({{"outside", 404}, {"dotdot", 404}, {"symlink", 404}, {"missing", 404},
                                        {"system", 404}}));
  });
  fs::remove_all(data);
}

}  // namespace
}  // namespace quorvel::ipc
