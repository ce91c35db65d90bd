// The shell's fixed configuration: identity, version, updater settings and the signing key's
// encoding, built on its large-stack thread.
#include "context/app_context.h"

#include <gtest/gtest.h>

#include "support/ci_prerequisite.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "quorvel/version.h"
#include "support/temp_folder.h"

namespace quorvel::context {
namespace {

namespace fs = std::filesystem;

TEST(AppContextTest, IdentityVersionAndShellSettings) {
  const AppContext context =
      build_app_context_on_large_stack({"https://updates.quorvel.app", ""}, "default-src 'self'");
  EXPECT_EQ(context.config.product_name, "Quorvel");
  EXPECT_EQ(context.config.main_binary_name, "Quorvel");
  EXPECT_EQ(context.config.version, kVersion);
  EXPECT_EQ(context.config.identifier, "app.quorvel.desktop");
  EXPECT_EQ(context.config.content_security_policy, "default-src 'self'");
  EXPECT_EQ(context.config.dev_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(context.package.name, "Quorvel");
  EXPECT_EQ(context.package.version_text, kVersion);
  EXPECT_EQ(context.package.version, parse_semantic_version(kVersion));
  EXPECT_EQ(context.package.package_name, "quorvel");
  ASSERT_NE(context.access, nullptr);
  EXPECT_FALSE(context.access->check("plugin:app|version", "main", Origin::Local));
  ASSERT_TRUE(context.config.plugins.contains("updater"));
  EXPECT_EQ(context.config.plugins.size(), 1u);
}

TEST(AppContextTest, SemanticVersions) {
  EXPECT_EQ(parse_semantic_version("0.1.3"), (SemanticVersion{0, 1, 3, "", ""}));
  EXPECT_EQ(parse_semantic_version("10.20.30-beta.1+sha.5"), (SemanticVersion{10, 20, 30, "beta.1", "sha.5"}));
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-", "1.2.3+", "1..3", "1.2.3-beta..1"}) {
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

TEST(AppContextTest, UpdaterSettingsHaveExactlyTheirThreeKeys) {
  const auto settings = updater_settings({"https://updates.quorvel.app", "key file\n"});
  EXPECT_EQ(settings.dump(),
            R"({"endpoints":["https://updates.quorvel.app/darwin/latest.json"],"pubkey":"a2V5IGZpbGUK",)"
            R"("windows":{"installMode":"passive"}})");
}

TEST(AppContextTest, Base64RoundTripsAndRefusesOtherText) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  for (const char* bad : {"Zm9", "Zm9v!mFy", "Z=9v", "Zm==Zm9v"}) EXPECT_THROW(base64_decode(bad), std::invalid_argument) << bad;
}

TEST(AppContextTest, AMinisignPublicKeyEncodesToOneLineThatDecodesBack) {
  if (std::system("command -v minisign >/dev/null") != 0) {
    QUORVEL_MISSING_PREREQUISITE("minisign is not installed (scripts/setup installs it)");
  }
  test_support::TempFolder home;
  const fs::path pub = home.path() / "release.pub";
  const std::string command = "minisign -G -W -f -p '" + pub.string() + "' -s '" + (home.path() / "release.key").string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(pub, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  const std::string encoded = updater_settings({"https://h", file})["pubkey"].get<std::string>();
  // minisign writes the key id in its comment line without leading zeros, so the file's length varies.
  EXPECT_EQ(encoded.size(), 4 * ((file.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(base64_decode(encoded), file);
  const std::size_t first_end = file.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string key_line = file.substr(first_end + 1, file.find('\n', first_end + 1) - first_end - 1);
  EXPECT_EQ(key_line.size(), 56u);
  const std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);  // algorithm, key id, Ed25519 public key
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

// The pixels embedded at build time equal the icon file as an independent decoder reads it.
TEST(AppContextTest, TheDefaultWindowIconIsTheDecoded32By32Icon) {
  const WindowIcon icon = build_app_context({"https://h", ""}, "").default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(QUORVEL_TEST_SOURCE_DIR "/../../resources/icons/32x32.png", &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32 * 4; ++x) {
      ASSERT_EQ(icon.rgba[static_cast<std::size_t>(y * 128 + x)], pixels[y * stride + x]) << "row " << y << " byte " << x;
    }
  }
  g_object_unref(pixbuf);
  // Not a blank image: the disc and its glyph differ.
  EXPECT_NE(icon.rgba[(16 * 32 + 16) * 4], icon.rgba[(16 * 32 + 2) * 4]);
}

}  // namespace
}  // namespace quorvel::context
