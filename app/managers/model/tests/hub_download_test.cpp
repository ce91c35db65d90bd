// Hub downloads against a loopback hub: parallel ranges into the cache layout, retries with
// back-off, the stall watchdog, mirrors, cancellation, and the checks on what the hub sends.

#include <gtest/gtest.h>

#include <chrono>

#include "core/events.h"
#include "fake_hub.h"
#include "managers/model/download/hub_progress.h"

namespace quorvel::managers::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRepo = "acme/tiny";
constexpr const char* kFile = "tiny.gguf";
constexpr const char* kId = "acme/tiny/tiny.gguf";
constexpr const char* kPinned = "fedcba9876543210fedcba9876543210fedcba98";

class HubDownload : public DownloadFixture {
 protected:
  // The catalog names the file with `sha256` (none: no mirror) and these mirror bases.
  void start_hub(std::optional<std::string> sha256, std::vector<std::string> mirrors = {},
                 std::optional<std::uint64_t> size = std::nullopt) {
    env_["HF_ENDPOINT"] = hub_server_.origin();
    auto catalog = std::make_shared<catalog::ModelCatalog>();
    catalog->mirrors = std::move(mirrors);
    catalog::CatalogModel model;
    model.id = kRepo;
    model.revision = kPinned;
    model.files.push_back({kFile, "Q8_0", size, std::move(sha256)});
    catalog->models.push_back(std::move(model));
    start({hub_model(kRepo, "main", kFile)}, catalog);
  }
  fs::path repo_dir() const { return hub_root() / "models--acme--tiny"; }

  // Moves the clock past the three back-offs as each one begins.
  void pass_backoffs(int count = 3) {
    for (int n = 1; n <= count; ++n) {
      const auto delay = std::chrono::seconds(1 << n);
      log_wait_->wait_for("stream(s) in " + std::to_string(delay.count()) + "s");
      clock_->advance(delay);
    }
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    if (!fs::exists(repo_dir() / "blobs")) return out;
    for (const auto& entry : fs::directory_iterator(repo_dir() / "blobs")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".lock") || name.ends_with(".sync.part")) out.push_back(name);
    }
    return out;
  }

  LoopbackServer hub_server_;
};

TEST_F(HubDownload, FourStreamsFetchThreeRangesIntoTheCacheLayout) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, pattern_bytes(25'000'000));
  FakeHub& hub = *hub_ptr;
  write_file(root_ / "hf" / "token", "  secret-token \n");
  start_hub(sha256_of(hub.data()), {}, 25'000'000);

  EXPECT_EQ(download(kId), std::nullopt);
  auto asked = hub.ranges_asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"bytes=0-9999999", "bytes=10000000-19999999", "bytes=20000000-24999999"}));
  for (const auto& request : hub_server_.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
  }
  const fs::path blob = repo_dir() / "blobs" / hub.etag();
  const fs::path snapshot = repo_dir() / "snapshots" / hub.commit() / kFile;
  EXPECT_TRUE(fs::is_symlink(snapshot));
  EXPECT_EQ(fs::canonical(snapshot), fs::canonical(blob));
  EXPECT_EQ(read_file(blob), hub.data());
  EXPECT_EQ(read_file(repo_dir() / "refs" / "main"), hub.commit());
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(find_in_hub_cache(hub_, kRepo, "main", kFile), snapshot);
  // A frozen clock: the start, the completion and the finish events only.
  EXPECT_EQ(download_events(), (std::vector<std::string>{"progress 0/25000000", "progress 25000000/25000000",
                                                         "progress 25000000/25000000", "model-download-complete"}));
  EXPECT_TRUE(models_->get_model_info(kId)->is_downloaded);
  EXPECT_FALSE(has_token(kId));
}

TEST_F(HubDownload, HubThatAlwaysFailsBacksOffThenTriesEveryMirror) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, "data");
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served&) {
    reply = ScriptedReply::text(500, "down");
  });
  LoopbackServer mirror_a, mirror_b;
  start_hub(sha256_of("data"), {mirror_a.origin() + "//", mirror_b.origin() + "/"});

  auto pending = begin(kId);
  pass_backoffs();
  const std::string hub_error = "HTTP status 500 Internal Server Error for url (" + hub_server_.url(hub.path()) + ")";
  EXPECT_EQ(pending.wait(), "Download failed from Hugging Face (" + hub_error + ") and 2 mirror(s)");

  const auto warnings = log_->messages(core::log::Level::Warn);
  const std::string prefix = "HF download attempt ";
  std::vector<std::string> attempts;
  for (const auto& w : warnings) {
    if (w.starts_with(prefix)) attempts.push_back(w);
  }
  EXPECT_EQ(attempts,
            (std::vector<std::string>{
                prefix + "1/4 failed for " + kId + " using 4 concurrent stream(s): " + hub_error +
                    "; retrying with 1 stream(s) in 2s",
                prefix + "2/4 failed for " + kId + " using 1 concurrent stream(s): " + hub_error +
                    "; retrying with 1 stream(s) in 4s",
                prefix + "3/4 failed for " + kId + " using 1 concurrent stream(s): " + hub_error +
                    "; retrying with 1 stream(s) in 8s"}));
  EXPECT_EQ(log_->messages(core::log::Level::Error).front(),
            std::string("HF download failed for ") + kId + " after 4 attempt(s): " + hub_error);
  // Trailing slashes of a mirror base leave a single one.
  const std::string mirror_path = std::string("/") + kRepo + "/" + kPinned + "/" + kFile;
  EXPECT_EQ(mirror_a.wait_for_request(0).target, mirror_path);
  EXPECT_EQ(mirror_b.wait_for_request(0).target, mirror_path);
  EXPECT_EQ(payloads("model-download-failed").size(), 1u);
  EXPECT_FALSE(has_token(kId));
  EXPECT_FALSE(downloading(kId));
}

TEST_F(HubDownload, MirrorDeliversTheVerifiedFileWhenTheHubFails) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, "data");
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served&) {
    reply = ScriptedReply::text(503, "busy");
  });
  LoopbackServer mirror;
  auto data = std::make_shared<const std::string>(pattern_bytes(1000));
  mirror.route("GET", std::string("/") + kRepo + "/" + kPinned + "/" + kFile,
               [data](const RecordedRequest& r) { return net::testing::ranged_reply(r, data); });
  start_hub(sha256_of(*data), {mirror.origin()}, 1000);

  auto pending = begin(kId);
  pass_backoffs();
  EXPECT_EQ(pending.wait(), std::nullopt);
  EXPECT_EQ(read_file(models_dir() / kFile), *data);
  EXPECT_EQ(download_events(), (std::vector<std::string>{"progress 0/1000", "progress 1000/1000",
                                                         "model-verification-started", "model-verification-completed",
                                                         "model-download-complete"}));
  EXPECT_TRUE(models_->get_model_info(kId)->is_downloaded);
}

TEST_F(HubDownload, WithoutACatalogDigestThereIsNoMirror) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, "data");
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served&) {
    reply = ScriptedReply::text(500, "down");
  });
  LoopbackServer mirror;
  start_hub(std::nullopt, {mirror.origin()});
  auto pending = begin(kId);
  pass_backoffs();
  EXPECT_EQ(pending.wait(), "Hugging Face download failed after 4 attempt(s): HTTP status 500 Internal Server Error "
                            "for url (" + hub_server_.url(hub.path()) + ")");
  EXPECT_TRUE(mirror.requests().empty());
}

TEST_F(HubDownload, StallInTheFirstAttemptIsRetriedAndInTheSecondEndsTheHubPhase) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, pattern_bytes(1000));
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served& served) {
    if (!served.probe) reply.stall_after = 0;
  });
  start_hub(std::nullopt);

  auto pending = begin(kId);
  hub_server_.wait_for_request(1);  // attempt 1: the probe, then the silent range request
  clock_->advance(70s);             // noticed at the check 65 s after the last data; the grace ends at 70 s
  log_wait_->wait_for("stalled for");
  clock_->advance(2s);
  hub_server_.wait_for_request(3);  // attempt 2
  clock_->advance(70s);
  EXPECT_EQ(pending.wait(), "Hugging Face download failed after 2 attempt(s): transfer stalled: no progress for 60s");
  EXPECT_TRUE(log_->contains(core::log::Level::Warn,
                             std::string("HF download attempt 1/4 stalled for ") + kId +
                                 " using 4 concurrent stream(s); retrying with 1 stream(s) in 2s"));
  const auto requests = hub_server_.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const RecordedRequest& r) { return r.header("Range") != "bytes=0-0"; }),
            2);
  EXPECT_TRUE(fs::exists(repo_dir() / "blobs" / (hub.etag() + ".sync.part")));
  EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / (hub.etag() + ".lock")));
}

TEST_F(HubDownload, CutTransferIsResumedByTheNextAttempt) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, pattern_bytes(1000));
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served& served) {
    if (!served.probe && served.index == 0) {
      reply.cut_after = 400;
      reply.chunk_size = 100;
    }
  });
  start_hub(sha256_of(hub.data()));

  auto pending = begin(kId);
  pass_backoffs(1);
  EXPECT_EQ(pending.wait(), std::nullopt);
  EXPECT_EQ(hub.ranges_asked(), (std::vector<std::string>{"bytes=0-999", "bytes=400-999"}));
  EXPECT_EQ(read_file(repo_dir() / "snapshots" / hub.commit() / kFile), hub.data());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HubDownload, CancelDuringTheBackOffEndsQuietly) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, "data");
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served&) {
    reply = ScriptedReply::text(500, "down");
  });
  start_hub(std::nullopt);
  auto pending = begin(kId);
  log_wait_->wait_for("in 2s");
  models_->cancel_download(kId);
  EXPECT_EQ(pending.wait(), std::nullopt);
  EXPECT_TRUE(log_->contains(core::log::Level::Info, std::string("HF download cancelled for: ") + kId));
  EXPECT_TRUE(payloads("model-download-failed").empty());
  EXPECT_TRUE(payloads("model-download-complete").empty());
  EXPECT_FALSE(has_token(kId));
  EXPECT_FALSE(downloading(kId));
}

TEST_F(HubDownload, CancelDuringARunningTransferEndsWithinTheGrace) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, pattern_bytes(1000));
  FakeHub& hub = *hub_ptr;
  hub.set_tweak([](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served& served) {
    if (!served.probe) reply.stall_after = 0;
  });
  start_hub(std::nullopt);

  auto pending = begin(kId);
  hub_server_.wait_for_request(1);  // the probe, then the range request that never answers
  const auto cancelled_at = clock_->now();
  models_->cancel_download(kId);
  // The transfer gets its grace to end by itself. The watchdog's first look falls on the same
  // instant, so both sleepers are awaited: one alone could be the watchdog.
  clock_->wait_for_deadline(cancelled_at + 5s, 2);
  clock_->advance(5s);
  EXPECT_EQ(pending.wait(), std::nullopt);
  EXPECT_TRUE(log_->contains(core::log::Level::Info, std::string("HF download cancelled for: ") + kId));
  EXPECT_TRUE(payloads("model-download-failed").empty());
  EXPECT_TRUE(payloads("model-download-complete").empty());
  EXPECT_EQ(hub_server_.requests().size(), 2u);  // no second attempt
  EXPECT_FALSE(has_token(kId));
  EXPECT_FALSE(downloading(kId));
  EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / (hub.etag() + ".lock")));
}

TEST_F(HubDownload, ClientThatCannotBeMadeEndsAtOnce) {
  start_hub(sha256_of("data"), {"https://mirror.invalid"});
  env_["HF_ENDPOINT"] = "ftp://hub.invalid";
  EXPECT_EQ(download(kId),
            "Failed to init Hugging Face API: invalid endpoint 'ftp://hub.invalid': expected an http or https address");
  EXPECT_EQ(log_wait_->count("HF download attempt"), 1u);
  EXPECT_EQ(log_wait_->count("Falling back to mirror"), 0u);
}

// What the hub sends is checked before it becomes a path or a blob.
TEST_F(HubDownload, HostileOrWrongAnswersFailTheAttempt) {
  struct Case {
    std::string commit;
    std::string etag;
    std::optional<std::string> catalog_sha256;
    std::string error;
  };
  const std::string data = "model bytes";
  const std::vector<Case> cases = {
      {"../../../../escape", "", std::nullopt, "refusing commit id '../../../../escape' from the hub"},
      {"", "ab/../../cd", std::nullopt, "refusing etag 'ab/../../cd' from the hub"},
      {"", "", sha256_of("other"), "checksum mismatch for tiny.gguf: the catalog names " + sha256_of("other")},
      {"", sha256_of("other"), std::nullopt, "checksum mismatch for tiny.gguf: the hub names " + sha256_of("other")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    LoopbackServer server;
    auto hub_ptr = FakeHub::serve_on(server, kRepo, "main", kFile, data);
  FakeHub& hub = *hub_ptr;
    if (!c.commit.empty()) hub.commit_ = c.commit;
    hub.etag_header_ = c.etag;
    env_["HF_ENDPOINT"] = server.origin();
    auto catalog = std::make_shared<catalog::ModelCatalog>();
    catalog::CatalogModel model;
    model.id = kRepo;
    model.files.push_back({kFile, "Q8_0", std::nullopt, c.catalog_sha256});
    catalog->models.push_back(std::move(model));
    start({hub_model(kRepo, "main", kFile)}, catalog);
    log_wait_->clear();
    auto pending = begin(kId);
    log_wait_->wait_for("in 2s");
    models_->cancel_download(kId);
    EXPECT_EQ(pending.wait(), std::nullopt);
    EXPECT_EQ(log_wait_->count(c.error), 1u);
    EXPECT_FALSE(find_in_hub_cache(hub_, kRepo, "main", kFile));
    EXPECT_FALSE(fs::exists(hub_root().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / hub.etag()));
  }
}

TEST_F(HubDownload, RedirectedDataNeverCarriesTheToken) {
  LoopbackServer cdn;
  const std::string data = pattern_bytes(5000);
  auto blob_host_ptr = FakeHub::serve_on(cdn, kRepo, "main", kFile, data);
  FakeHub& blob_host = *blob_host_ptr;
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, data);
  FakeHub& hub = *hub_ptr;
  const std::string cdn_url = cdn.url(blob_host.path());
  hub.set_tweak([cdn_url](ScriptedReply& reply, const RecordedRequest&, const FakeHub::Served& served) {
    if (!served.probe) return;
    reply.status = 302;
    reply.length = 0;
    reply.header("Location", cdn_url);
  });
  write_file(root_ / "hf" / "token", "secret-token");
  start_hub(sha256_of(data));

  EXPECT_EQ(download(kId), std::nullopt);
  EXPECT_EQ(hub_server_.requests().size(), 1u);
  EXPECT_EQ(hub_server_.requests().front().header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(blob_host.ranges_asked().size(), 1u);
  for (const auto& request : cdn.requests()) EXPECT_FALSE(request.header("Authorization").has_value());
  EXPECT_EQ(read_file(repo_dir() / "snapshots" / hub.commit() / kFile), data);
}

TEST_F(HubDownload, FileAlreadyPresentCompletesWithoutATransfer) {
  for (const bool in_cache : {true, false}) {
    SCOPED_TRACE(in_cache);
    events_->clear();
    fs::remove_all(hub_root());
    fs::remove_all(models_dir() / kFile);
    if (in_cache) {
      add_hub_file(hub_root(), kRepo, "main", "0123456789abcdef0123456789abcdef01234567", kFile);
    } else {
      write_file(models_dir() / kFile, "model");
    }
    start_hub(std::nullopt);
    EXPECT_EQ(download(kId), std::nullopt);
    EXPECT_EQ(download_events(), std::vector<std::string>{"model-download-complete"});
    EXPECT_TRUE(hub_server_.requests().empty());
    EXPECT_TRUE(models_->get_model_info(kId)->is_downloaded);
  }
}

// A foreign file of the model's name does not count as the model when the catalog knows better.
TEST_F(HubDownload, FileThatDoesNotMatchTheCatalogIsFetchedAgain) {
  auto hub_ptr = FakeHub::serve_on(hub_server_, kRepo, "main", kFile, "the real model");
  FakeHub& hub = *hub_ptr;
  write_file(models_dir() / kFile, "something else");
  start_hub(sha256_of(hub.data()));
  EXPECT_EQ(download(kId), std::nullopt);
  EXPECT_EQ(read_file(repo_dir() / "snapshots" / hub.commit() / kFile), hub.data());
  EXPECT_EQ(hub.ranges_asked().size(), 1u);
}

TEST(HubProgress, ThrottlesAndMarksTheEnds) {
  auto clock = std::make_shared<core::ManualClock>();
  core::AppHandle app = core::AppHandle::create();
  auto events = std::make_shared<core::RecordingWindowSink>();
  app.events().add_window_sink(events);
  auto seen = [&] {
    app.events().flush();
    std::vector<std::string> out;
    for (const auto& e : events->events()) {
      out.push_back(std::to_string(e.payload["downloaded"].get<std::uint64_t>()) + "/" +
                    std::to_string(e.payload["total"].get<std::uint64_t>()) + " " +
                    std::to_string(static_cast<int>(e.payload["percentage"].get<double>())) + "%");
    }
    events->clear();
    return out;
  };
  auto sink_for = [&] {
    return HubProgressSink(DownloadEvents(app, "m"), std::make_shared<DownloadProgressState>(clock->now()), clock,
                           100ms);
  };

  const HubProgressSink sink = sink_for();
  sink.start(1000);
  sink.track(100);
  clock->advance(99ms);
  sink.track(100);
  clock->advance(1ms);
  sink.track(100);  // 100 ms since the start
  clock->advance(50ms);
  sink.track(700);  // reaches the total
  sink.finish();
  EXPECT_EQ(seen(), (std::vector<std::string>{"0/1000 0%", "300/1000 30%", "1000/1000 100%", "1000/1000 100%"}));

  const HubProgressSink unknown = sink_for();
  unknown.start(0);
  unknown.finish();
  EXPECT_EQ(seen(), (std::vector<std::string>{"0/0 0%", "0/0 0%"}));

  const HubProgressSink overflowing = sink_for();
  overflowing.start(100);
  overflowing.track(150);
  overflowing.finish();
  EXPECT_EQ(seen(), (std::vector<std::string>{"0/100 0%", "150/100 150%", "150/150 100%"}));
}

}  // namespace
}  // namespace quorvel::managers::testing
