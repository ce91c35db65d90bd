#include "updater/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>

#include "context/app_context.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "net/testing/test_certificate.h"
#include "quorvel/version.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "updater/minisign.h"
#include "updater/updater_plugin.h"
#include "ipc/shell_plugins.h"

namespace quorvel::updater {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

net::HttpClientOptions client_options() {
  net::HttpClientOptions options;
  options.user_agent = "quorvel-updater-test/1";
  return options;
}

// A folder of its own with two minisign keys and a signed artifact.
class SignedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(platform::testing::missing_tools({"minisign"}));
    std::string pattern = (fs::temp_directory_path() / "quorvel-updater-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
    for (const char* name : {"release", "other"}) {
      auto made = platform::testing::run_command({"minisign", "-G", "-W", "-p", (dir_ / (std::string(name) + ".pub")).string(),
                                                  "-s", (dir_ / (std::string(name) + ".key")).string()});
      ASSERT_TRUE(made.ok()) << made.err;
    }
    artifact_ = std::string(300 * 1024, '\0');
    for (std::size_t i = 0; i < artifact_.size(); ++i) artifact_[i] = static_cast<char>((i * 131) % 251);
    write_file(dir_ / "artifact", artifact_);
    signature_ = sign("release", "artifact", false);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The signature file's text for `file` by key `key` (legacy: the data itself is signed).
  std::string sign(const std::string& key, const std::string& file, bool legacy) {
    fs::path out = dir_ / (file + "." + key + (legacy ? ".legacy" : "") + ".minisig");
    std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / (key + ".key")).string(), "-m",
                                  (dir_ / file).string(), "-x", out.string(), "-t", "quorvel release"};
    if (legacy) argv.push_back("-l");
    auto signed_ = platform::testing::run_command(argv);
    EXPECT_TRUE(signed_.ok()) << signed_.err;
    return read_file(out);
  }
  MinisignPublicKey key(const std::string& name) {
    auto parsed = parse_minisign_public_key(read_file(dir_ / (name + ".pub")));
    EXPECT_TRUE(std::holds_alternative<MinisignPublicKey>(parsed));
    return std::get<MinisignPublicKey>(parsed);
  }

  fs::path dir_;
  std::string artifact_;
  std::string signature_;
};

TEST_F(SignedFixture, SignaturesVerifyOnlyForTheirDataKeyAndTrustedComment) {
  std::string flipped = artifact_;
  flipped[1000] = static_cast<char>(flipped[1000] ^ 1);
  std::string comment_changed = signature_;
  comment_changed.replace(comment_changed.find("quorvel release"), 15, "quorvel RELEASE");
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string data;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"prehashed", "release", signature_, artifact_, std::nullopt},
      {"legacy", "release", sign("release", "artifact", true), artifact_, std::nullopt},
      {"one flipped byte", "release", signature_, flipped, "the signature does not match the data"},
      {"another key", "other", signature_, artifact_, "the signature was made with another key"},
      {"trusted comment changed", "release", comment_changed, artifact_, "the trusted comment's signature does not match"},
      {"missing signature", "release", "", artifact_, "the signature is not in the minisign format"},
      {"garbage", "release", "untrusted comment: x\n!!!\ntrusted comment: y\n!!!\n", artifact_,
       "the signature is not in the minisign format"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_minisign(key(c.key), c.signature, c.data), c.reason) << c.name;
    write_file(dir_ / "checked", c.data);
    EXPECT_EQ(verify_minisign_file(key(c.key), c.signature, dir_ / "checked"), c.reason) << c.name << " (file)";
  }
  EXPECT_EQ(verify_minisign_file(key("release"), signature_, dir_ / "absent"), "the signed file cannot be read");
}

TEST_F(SignedFixture, PublicKeysAreReadFromTheFileOrItsKeyLine) {
  std::string file = read_file(dir_ / "release.pub");
  std::string line = file.substr(file.find('\n') + 1);
  auto from_line = parse_minisign_public_key(line);
  ASSERT_TRUE(std::holds_alternative<MinisignPublicKey>(from_line));
  EXPECT_EQ(std::get<MinisignPublicKey>(from_line).key, key("release").key);
  EXPECT_EQ(std::get<std::string>(parse_minisign_public_key("untrusted comment: x\nAAAA\n")),
            "the key line is not base64 of 42 bytes");
  EXPECT_EQ(std::get<std::string>(parse_minisign_public_key("")), "a public key has one key line");
}

TEST(VersionOrder, LaterVersionsAreNewer) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  for (Case c : {Case{"0.2.0", "0.1.3", true}, Case{"0.1.3", "0.1.3", false}, Case{"0.1.2", "0.1.3", false},
                 Case{"0.1.10", "0.1.9", true}, Case{"1.0.0", "0.99.99", true}, Case{"0.2.0", "0.2.0-beta.1", true},
                 Case{"0.2.0-beta.1", "0.2.0", false}, Case{"0.2.0-beta.2", "0.2.0-beta.1", true}}) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
  EXPECT_THROW(is_newer_version("latest", "0.1.3"), UpdateError);
}

// An updater against a loopback server that serves a manifest and the signed artifact.
class UpdaterTest : public SignedFixture {
 protected:
  void SetUp() override {
    SignedFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_.route("GET", "/latest.json", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return ScriptedReply::json(200, manifest_);
    });
    server_.route("GET", "/quorvel-next", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      ScriptedReply reply;
      reply.data = std::make_shared<const std::string>(artifact_);
      reply.chunk_size = 64 * 1024;
      reply.content_length = with_length_;
      reply.cut_after = cut_after_;
      return reply;
    });
    set_manifest(manifest_for("0.2.0", signature_));
  }

  std::string manifest_for(const std::string& version, const std::string& signature,
                           std::optional<std::string> url = std::nullopt) {
    return Json{{"version", version},
                {"notes", "Faster start"},
                {"pub_date", "2026-05-01T10:00:00Z"},
                {"url", url.value_or(server_.url("/quorvel-next"))},
                {"signature", context::base64_encode(signature)}}
        .dump();
  }
  // How the artifact is served: with or without its length, cut after some bytes or whole.
  void serve(bool with_length, std::optional<std::size_t> cut_after) {
    std::lock_guard lock(mutex_);
    with_length_ = with_length;
    cut_after_ = cut_after;
  }
  void set_manifest(std::string manifest) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
  }
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_ / "downloads", ignored)) files.push_back(entry.path());
    return files;
  }
  UpdaterConfig config(bool require_https = false) {
    return {server_.url("/latest.json"), context::base64_encode(read_file(dir_ / "release.pub")), "0.1.3",
            require_https, dir_ / "program" / "quorvel", dir_ / "downloads", nullptr};
  }
  template <typename T>
  T run(core::Task<T> task) {
    return runtime_.spawn(std::move(task)).wait();
  }
  template <typename T>
  static core::Task<std::string> failure_of(core::Task<T> task) {
    try {
      co_await std::move(task);
    } catch (const UpdateError& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no failure");
  }
  template <typename T>
  std::string failure(core::Task<T> task) {
    return run(failure_of(std::move(task)));
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::string manifest_;
  bool with_length_ = true;
  std::optional<std::size_t> cut_after_;
  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  net::HttpClient client_{client_options()};
};

TEST_F(UpdaterTest, ACheckReportsANewerReleaseAndNothingForTheSameOrAnOlderOne) {
  Updater updater(config(), client_);
  auto found = run(updater.check());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "0.2.0");
  EXPECT_EQ(found->current_version, "0.1.3");
  EXPECT_EQ(found->date, "2026-05-01T10:00:00Z");
  EXPECT_EQ(found->body, "Faster start");
  EXPECT_EQ(found->raw_json, Json::parse(manifest_));
  EXPECT_EQ(found->signature, signature_);
  for (const char* version : {"0.1.3", "0.1.0", "v0.1.3"}) {
    set_manifest(manifest_for(version, signature_));
    EXPECT_FALSE(run(updater.check())) << version;
  }
}

TEST_F(UpdaterTest, BadManifestsAndInsecureAddressesFailTheCheck) {
  Updater updater(config(), client_);
  struct Case {
    std::string manifest;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"<html>", "the update manifest is not JSON: "},
      {"[1]", "the update manifest is not a JSON object"},
      {manifest_for("next", signature_), "the update's version `next` is not a semantic version"},
      {Json{{"version", "0.2.0"}}.dump(), "the update manifest has no `url`"},
      {Json{{"version", "0.2.0"}, {"url", server_.url("/quorvel-next")}, {"signature", 5}}.dump(),
       "the update manifest's `signature` is not a text"},
  };
  for (const Case& c : cases) {
    set_manifest(c.manifest);
    EXPECT_EQ(failure(updater.check()).substr(0, c.error.size()), c.error) << c.manifest;
  }
  Updater release(config(true), client_);
  EXPECT_EQ(failure(release.check()), "the update endpoint " + server_.url("/latest.json") + " is not an https address");
  UpdaterConfig keyless = config();
  keyless.public_key.clear();
  EXPECT_THROW(Updater(keyless, client_), UpdateError);
}

TEST_F(UpdaterTest, ReleaseModeRefusesAnArtifactOutsideHttps) {
  auto tls = net::testing::make_test_certificate(dir_);
  QUORVEL_REQUIRE(tls ? std::nullopt : std::optional<std::string>("openssl could not make a certificate"));
  LoopbackServer secure({.tls = *tls});
  std::string manifest = manifest_for("0.2.0", signature_, "http://127.0.0.1:1/quorvel-next");
  secure.route("GET", "/latest.json", [manifest](const RecordedRequest&) { return ScriptedReply::json(200, manifest); });
  net::HttpClientOptions options = client_options();
  options.extra_ca_file = tls->certificate;
  net::HttpClient client(options);
  UpdaterConfig settings = config(true);
  settings.endpoint = secure.url("/latest.json");
  Updater updater(settings, client);
  EXPECT_EQ(failure(updater.check()), "the update's address http://127.0.0.1:1/quorvel-next is not an https address");
}

TEST_F(UpdaterTest, ADownloadIsStreamedToAFileReportsItsProgressAndIsVerified) {
  for (bool with_length : {true, false}) {
    serve(with_length, std::nullopt);
    Updater updater(config(), client_);
    auto found = run(updater.check());
    ASSERT_TRUE(found);
    std::mutex steps_mutex;
    std::vector<DownloadProgress> steps;
    fs::path file = run(updater.download(*found, [&](const DownloadProgress& step) {
      std::lock_guard lock(steps_mutex);
      steps.push_back(step);
    }));
    EXPECT_EQ(file, dir_ / "downloads" / "quorvel-0.2.0");
    EXPECT_EQ(read_file(file), artifact_);
    EXPECT_EQ(downloads(), std::vector<fs::path>{file}) << "a partial file was left behind";
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front().kind, DownloadProgress::Kind::Started);
    EXPECT_EQ(steps.front().content_length, with_length ? std::optional<std::uint64_t>(artifact_.size()) : std::nullopt);
    EXPECT_EQ(steps.back().kind, DownloadProgress::Kind::Finished);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
      EXPECT_EQ(steps[i].kind, DownloadProgress::Kind::Progress);
      sum += steps[i].chunk_length;
    }
    EXPECT_EQ(sum, artifact_.size());
  }
}

TEST_F(UpdaterTest, AnArtifactWithoutAValidSignatureIsNeverHandedOverOrInstalled) {
  fs::create_directories(dir_ / "program");
  write_file(dir_ / "program" / "quorvel", "old program");
  std::string flipped = artifact_;
  flipped[7] = static_cast<char>(flipped[7] ^ 0x40);
  write_file(dir_ / "flipped", flipped);
  struct Case {
    std::string name;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signature of other bytes", sign("release", "flipped", false),
       "the update's signature is not valid: the signature does not match the data"},
      {"another key", sign("other", "artifact", false),
       "the update's signature is not valid: the signature was made with another key"},
      {"no signature", "", "the update's signature is not valid: the signature is not in the minisign format"},
  };
  Updater updater(config(), client_);
  for (const Case& c : cases) {
    set_manifest(manifest_for("0.2.0", c.signature));
    auto found = run(updater.check());
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(failure(updater.download(*found, nullptr)), c.error) << c.name;
    EXPECT_EQ(downloads(), std::vector<fs::path>{}) << c.name;
    try {
      updater.install(*found, dir_ / "artifact");
      ADD_FAILURE() << c.name << ": installed";
    } catch (const UpdateError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
    EXPECT_EQ(read_file(dir_ / "program" / "quorvel"), "old program") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "program"), fs::directory_iterator()), 1) << c.name;
  }
}

TEST_F(UpdaterTest, ACutDownloadOrAnUnreachableHostLeavesNothingBehind) {
  struct Case {
    std::string name;
    bool with_length;
    std::optional<std::size_t> cut_after;
    bool unreachable;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cut with a length", true, 100 * 1024, false, "the update download failed: "},
      {"cut without a length", false, 100 * 1024, false,
       "the update's signature is not valid: the signature does not match the data"},
      {"host unreachable", true, std::nullopt, true, "the update download failed: "},
  };
  for (const Case& c : cases) {
    serve(c.with_length, c.cut_after);
    const std::string url =
        c.unreachable ? "http://127.0.0.1:" + std::to_string(net::testing::closed_port()) + "/quorvel-next"
                      : server_.url("/quorvel-next");
    set_manifest(manifest_for("0.2.0", signature_, url));
    Updater updater(config(), client_);
    auto found = run(updater.check());
    ASSERT_TRUE(found) << c.name;
    const std::string error = failure(updater.download(*found, nullptr));
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    EXPECT_EQ(downloads(), std::vector<fs::path>{}) << c.name;
  }
  UpdaterConfig unreachable = config();
  unreachable.endpoint = "http://127.0.0.1:" + std::to_string(net::testing::closed_port()) + "/latest.json";
  Updater updater(unreachable, client_);
  const std::string error = failure(updater.check());
  EXPECT_EQ(error.substr(0, 25), "the update check failed: ") << error;
}

TEST_F(UpdaterTest, InstallationReplacesAWritableProgramAndKeepsTheDownloadOtherwise) {
  fs::create_directories(dir_ / "program");
  write_file(dir_ / "program" / "quorvel", "old program");
  Updater updater(config(), client_);
  auto found = run(updater.check());
  ASSERT_TRUE(found);

  // A program folder that is not the user's: nothing replaced, the verified download kept.
  UpdaterConfig system = config();
  system.folder_writable = [](const fs::path&) { return false; };
  Updater system_updater(system, client_);
  fs::path file = run(system_updater.download(*found, nullptr));
  try {
    system_updater.install(*found, file);
    ADD_FAILURE() << "installed into a folder that is not the user's";
  } catch (const UpdateError& e) {
    EXPECT_EQ(std::string(e.what()), "this installation cannot be replaced by Quorvel; the update was saved to " +
                                         (dir_ / "downloads" / "quorvel-0.2.0").string());
  }
  EXPECT_EQ(read_file(dir_ / "downloads" / "quorvel-0.2.0"), artifact_);
  EXPECT_EQ(read_file(dir_ / "program" / "quorvel"), "old program");

  // A download changed after its check is refused, the program untouched.
  write_file(file, artifact_.substr(1));
  EXPECT_THROW(updater.install(*found, file), UpdateError);
  EXPECT_EQ(read_file(dir_ / "program" / "quorvel"), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "program"), fs::directory_iterator()), 1);

  file = run(updater.download(*found, nullptr));
  EXPECT_EQ(updater.install(*found, file), dir_ / "program" / "quorvel");
  EXPECT_EQ(read_file(dir_ / "program" / "quorvel"), artifact_);
  EXPECT_EQ(fs::status(dir_ / "program" / "quorvel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "program"), fs::directory_iterator()), 1);
  EXPECT_EQ(downloads(), std::vector<fs::path>{}) << "an installed download is not kept";
}

// The page's whole path through the plugins: check, download with progress, install over a
// program that runs, restart; and what the page is told when a step fails.
class UpdatePluginTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The running program and the release are small executables of their own.
    fs::create_directories(dir_ / "program");
    write_file(dir_ / "program" / "quorvel", "#!/bin/sh\necho 0.1.3\n");
    fs::permissions(dir_ / "program" / "quorvel", fs::perms::owner_all);
    {
      std::lock_guard lock(mutex_);
      artifact_ = "#!/bin/sh\necho 0.2.0\n";
    }
    write_file(dir_ / "artifact", artifact_);
    signature_ = sign("release", "artifact", false);
    set_manifest(manifest_for("0.2.0", signature_));

    register_updater_plugin(registry_, std::make_shared<Updater>(config(), client_),
                            [this](const std::string& window, std::string text) {
                              std::lock_guard lock(posted_mutex_);
                              posted_.emplace_back(window, Json::parse(text));
                            });
    ipc::ShellPluginServices services;
    services.restart = [this] { ++restarts_; };
    ipc::register_shell_plugins(registry_, std::move(services));
  }

  core::CommandOutcome call(const std::string& command, Json args = Json::object()) {
    std::promise<core::CommandOutcome> reply;
    auto answered = reply.get_future();
    core::Invocation invocation{command, core::json::parse(args.dump()), std::nullopt, "main", app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation), [&reply](core::CommandOutcome o) { reply.set_value(o); }));
    return answered.get();
  }
  std::string program_says() {
    auto ran = platform::testing::run_command({(dir_ / "program" / "quorvel").string()});
    return ran.ok() ? ran.out : "failed: " + ran.err;
  }

  core::CommandRegistry registry_;
  core::AppHandle app_ =
      core::AppHandle::create({.runtime = std::make_shared<core::Runtime>(core::Runtime::Options{2, 2})});
  std::mutex posted_mutex_;
  std::vector<std::pair<std::string, Json>> posted_;
  std::atomic<int> restarts_{0};
};

TEST_F(UpdatePluginTest, AnUpdateIsFoundDownloadedInstalledAndTheProgramRestarted) {
  set_manifest(manifest_for("0.1.3", signature_));
  auto current = call("plugin:updater|check");
  ASSERT_TRUE(current.ok) << current.error;
  EXPECT_EQ(current.value, nullptr) << "the running version is up to date";

  set_manifest(manifest_for("0.2.0", signature_));
  auto checked = call("plugin:updater|check");
  ASSERT_TRUE(checked.ok) << checked.error;
  EXPECT_EQ(checked.value["version"], "0.2.0");
  EXPECT_EQ(checked.value["currentVersion"], "0.1.3");
  auto downloaded = call("plugin:updater|download", {{"rid", checked.value["rid"]}, {"onEvent", 7}});
  ASSERT_TRUE(downloaded.ok) << downloaded.error;
  {
    std::lock_guard lock(posted_mutex_);
    ASSERT_EQ(posted_.size(), 3u);
    EXPECT_EQ(posted_.front().first, "main");
    EXPECT_EQ(posted_[0].second,
              Json({{"kind", "callback"}, {"callback", 7},
                    {"payload", {{"event", "Started"}, {"data", {{"contentLength", artifact_.size()}}}}}}));
    EXPECT_EQ(posted_[1].second["payload"], Json({{"event", "Progress"}, {"data", {{"chunkLength", artifact_.size()}}}}));
    EXPECT_EQ(posted_[2].second["payload"], Json({{"event", "Finished"}}));
  }
  EXPECT_EQ(program_says(), "0.1.3\n");
  auto installed = call("plugin:updater|install", {{"rid", checked.value["rid"]}, {"bytesRid", downloaded.value}});
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_EQ(program_says(), "0.2.0\n");
  EXPECT_EQ(restarts_.load(), 0) << "the page restarts once the installation answered";
  auto restarted = call("plugin:process|restart");
  EXPECT_TRUE(restarted.ok) << restarted.error;
  EXPECT_EQ(restarts_.load(), 1);

  auto unknown = call("plugin:updater|install", {{"rid", 999}, {"bytesRid", downloaded.value}});
  EXPECT_EQ(unknown.error, "unknown resource id 999");
}

TEST_F(UpdatePluginTest, AFailedStepTellsThePageWhyAndChangesNothing) {
  struct Case {
    std::string name;
    std::string manifest;
    std::optional<std::size_t> cut_after;
    std::string failed_step;
    std::string error;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(net::testing::closed_port());
  const std::vector<Case> cases = {
      {"malformed manifest", "{\"version\": ", std::nullopt, "check", "the update manifest is not JSON: "},
      {"manifest without address", Json{{"version", "0.2.0"}, {"signature", "x"}}.dump(), std::nullopt, "check",
       "the update manifest has no `url`"},
      {"wrong signature", manifest_for("0.2.0", sign("other", "artifact", false)), std::nullopt, "download",
       "the update's signature is not valid: the signature was made with another key"},
      {"truncated download", manifest_for("0.2.0", signature_), 10, "download", "the update download failed: "},
      {"unreachable artifact host", manifest_for("0.2.0", signature_, closed + "/quorvel-next"), std::nullopt,
       "download", "the update download failed: "},
  };
  for (const Case& c : cases) {
    set_manifest(c.manifest);
    serve(true, c.cut_after);
    auto checked = call("plugin:updater|check");
    if (c.failed_step == "check") {
      EXPECT_FALSE(checked.ok) << c.name;
      EXPECT_EQ(checked.error.substr(0, c.error.size()), c.error) << c.name << ": " << checked.error;
    } else {
      ASSERT_TRUE(checked.ok) << c.name << ": " << checked.error;
      auto downloaded = call("plugin:updater|download", {{"rid", checked.value["rid"]}});
      EXPECT_FALSE(downloaded.ok) << c.name;
      EXPECT_EQ(downloaded.error.substr(0, c.error.size()), c.error) << c.name << ": " << downloaded.error;
    }
    EXPECT_EQ(program_says(), "0.1.3\n") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "program"), fs::directory_iterator()), 1) << c.name;
    EXPECT_EQ(downloads(), std::vector<fs::path>{}) << c.name;
  }
  // An update host that cannot be reached.
  UpdaterConfig settings = config();
  settings.endpoint = closed + "/latest.json";
  core::CommandRegistry registry;
  register_updater_plugin(registry, std::make_shared<Updater>(settings, client_), [](const std::string&, std::string) {});
  std::promise<core::CommandOutcome> reply;
  auto answered = reply.get_future();
  registry.dispatch({"plugin:updater|check", core::json::parse("{}"), std::nullopt, "main", app_},
                    [&reply](core::CommandOutcome o) { reply.set_value(o); });
  const core::CommandOutcome outcome = answered.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error.substr(0, 25), "the update check failed: ") << outcome.error;
}

}  // namespace
}  // namespace quorvel::updater
