// Downloads of direct-URL models: events, resume rules, time limits, cancellation, verification
// and the orchestration's texts, against the loopback server.

#include <gtest/gtest.h>

#include <chrono>

#include "core/json_value.h"
#include "core/runtime.h"
#include "download_fixture.h"
#include "managers/model/download/resumable_download.h"

namespace quorvel::managers::testing {
namespace {

using namespace std::chrono_literals;

class UrlDownload : public DownloadFixture {
 protected:
  std::string data_ = pattern_bytes(300 * 1024);
  LoopbackServer server_;
};

TEST_F(UrlDownload, SingleFileArrivesVerifiedWithItsEventsInOrder) {
  auto data = std::make_shared<const std::string>(data_);
  server_.route("GET", "/m.bin", [data](const RecordedRequest& r) {
    auto reply = net::testing::ranged_reply(r, data);
    reply.chunk_size = 16 * 1024;
    return reply;
  });
  start({url_model("m", "m.bin", server_.url("/m.bin"), sha256_of(data_))});

  EXPECT_EQ(download("m"), std::nullopt);
  EXPECT_EQ(read_file(models_dir() / "m.bin"), data_);
  EXPECT_FALSE(fs::exists(partial("m.bin")));
  const std::string size = std::to_string(data_.size());
  // The clock does not move, so only the opening and the final progress go out.
  EXPECT_EQ(download_events(),
            (std::vector<std::string>{"progress 0/" + size, "progress " + size + "/" + size,
                                      "model-verification-started", "model-verification-completed",
                                      "model-download-complete"}));
  const auto model = models_->get_model_info("m");
  EXPECT_TRUE(model->is_downloaded);
  EXPECT_FALSE(model->is_downloading);
  EXPECT_FALSE(has_token("m"));
  EXPECT_FALSE(server_.requests().front().header("Range").has_value());
}

// A partial file of 50 of 100 bytes and what the server answers to the resume request.
struct ResumeCase {
  const char* name;
  std::function<ScriptedReply(const std::shared_ptr<const std::string>&, const RecordedRequest&)> reply;
  std::optional<std::string> error;
  std::optional<std::string> partial_after;  // content left in the partial file; nullopt: none
};

class ResumeRules : public UrlDownload, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeRules, DecideThePartialFilesFate) {
  const ResumeCase& c = GetParam();
  const std::string full = pattern_bytes(100, 3);
  auto data = std::make_shared<const std::string>(full);
  server_.route("GET", "/m.bin", [data, &c](const RecordedRequest& r) { return c.reply(data, r); });
  start({url_model("m", "m.bin", server_.url("/m.bin"), sha256_of(full))});
  write_file(partial("m.bin"), full.substr(0, 50));

  EXPECT_EQ(download("m"), c.error);
  EXPECT_EQ(server_.requests().at(0).header("Range"), "bytes=50-");
  if (!c.error) {
    EXPECT_EQ(read_file(models_dir() / "m.bin"), full);
  } else {
    EXPECT_EQ(payloads("model-download-failed"),
              (std::vector<core::json::Json>{{{"model_id", "m"}, {"error", *c.error}}}));
    EXPECT_FALSE(fs::exists(models_dir() / "m.bin"));
  }
  if (c.partial_after) {
    EXPECT_EQ(read_file(partial("m.bin")), *c.partial_after);
  } else {
    EXPECT_FALSE(fs::exists(partial("m.bin")));
  }
  EXPECT_FALSE(has_token("m"));
  EXPECT_FALSE(downloading("m"));
}

ScriptedReply range_with(const std::shared_ptr<const std::string>& data, std::optional<std::string> content_range) {
  ScriptedReply r;
  r.status = 206;
  r.data = data;
  r.offset = 50;
  if (content_range) r.header("Content-Range", *content_range);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeRules,
    ::testing::Values(
        ResumeCase{"Appended",
                   [](const auto& data, const RecordedRequest& r) { return net::testing::ranged_reply(r, data); },
                   std::nullopt, std::nullopt},
        ResumeCase{"RangeIgnoredRewritesFromTheStart",
                   [](const auto& data, const RecordedRequest&) {
                     ScriptedReply r;
                     r.data = data;
                     return r;
                   },
                   std::nullopt, std::nullopt},
        ResumeCase{"WrongStart", [](const auto& data, const RecordedRequest&) { return range_with(data, "bytes 0-99/100"); },
                   "server returned Content-Range starting at Some(0), expected 50", std::nullopt},
        ResumeCase{"NoContentRange", [](const auto& data, const RecordedRequest&) { return range_with(data, std::nullopt); },
                   "server returned Content-Range starting at None, expected 50", std::nullopt},
        ResumeCase{"ServerError",
                   [](const auto&, const RecordedRequest&) { return ScriptedReply::text(500, "down"); },
                   "server returned HTTP 500 Internal Server Error", pattern_bytes(100, 3).substr(0, 50)},
        ResumeCase{"RangeNotSatisfiableWithAPartialThatIsNotTheFile",
                   [](const auto&, const RecordedRequest&) { return ScriptedReply::text(416, ""); },
                   "Download verification failed for model m: file is corrupt. Please retry.", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlDownload, RangeNotSatisfiableForACompletePartialVerifiesItWithoutATransfer) {
  const std::string full = pattern_bytes(100, 3);
  server_.route("GET", "/m.bin", [](const RecordedRequest&) { return ScriptedReply::text(416, ""); });
  start({url_model("m", "m.bin", server_.url("/m.bin"), sha256_of(full))});
  write_file(partial("m.bin"), full);

  EXPECT_EQ(download("m"), std::nullopt);
  EXPECT_EQ(read_file(models_dir() / "m.bin"), full);
  EXPECT_EQ(download_events(), (std::vector<std::string>{"model-verification-started", "model-verification-completed",
                                                         "model-download-complete"}));
}

TEST_F(UrlDownload, FreshRequestAnsweredWithRangeNotSatisfiableFails) {
  server_.route("GET", "/m.bin", [](const RecordedRequest&) { return ScriptedReply::text(416, ""); });
  start({url_model("m", "m.bin", server_.url("/m.bin"), std::nullopt)});
  EXPECT_EQ(download("m"), "server returned HTTP 416 Range Not Satisfiable");
}

TEST_F(UrlDownload, PartialWithoutADigestIsFetchedAfresh) {
  auto data = std::make_shared<const std::string>(pattern_bytes(100, 3));
  server_.route("GET", "/m.bin", [data](const RecordedRequest& r) { return net::testing::ranged_reply(r, data); });
  start({url_model("m", "m.bin", server_.url("/m.bin"), std::nullopt)});
  write_file(partial("m.bin"), std::string(50, 'x'));

  EXPECT_EQ(download("m"), std::nullopt);
  EXPECT_FALSE(server_.requests().at(0).header("Range").has_value());
  EXPECT_EQ(read_file(models_dir() / "m.bin"), *data);
  // Without a digest nothing is read, and both verification events still go out.
  const auto names = download_events();
  EXPECT_EQ(std::count(names.begin(), names.end(), "model-verification-completed"), 1);
}

TEST_F(UrlDownload, DigestMismatchDeletesTheFileAndSendsNoCompletedEvent) {
  for (const std::string& wrong : {sha256_of("other"), [] {
         std::string upper = sha256_of(pattern_bytes(100, 3));
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }()}) {
    SCOPED_TRACE(wrong);
    LoopbackServer server;
    auto data = std::make_shared<const std::string>(pattern_bytes(100, 3));
    server.route("GET", "/m.bin", [data](const RecordedRequest& r) { return net::testing::ranged_reply(r, data); });
    events_->clear();
    start({url_model("m", "m.bin", server.url("/m.bin"), wrong)});

    EXPECT_EQ(download("m"), "Download verification failed for model m: file is corrupt. Please retry.");
    EXPECT_FALSE(fs::exists(partial("m.bin")));
    EXPECT_FALSE(fs::exists(models_dir() / "m.bin"));
    EXPECT_EQ(download_events(), (std::vector<std::string>{"progress 0/100", "progress 100/100",
                                                           "model-verification-started", "model-download-failed"}));
  }
  EXPECT_TRUE(log_->contains(core::log::Level::Warn,
                             "SHA256 mismatch for model m: expected " + sha256_of("other") + ", got " +
                                 sha256_of(pattern_bytes(100, 3))));
}

TEST_F(UrlDownload, SilentBodyEndsWithTheStallTextAndKeepsThePartial) {
  const std::string full = pattern_bytes(100, 3);
  auto data = std::make_shared<const std::string>(full);
  server_.route("GET", "/m.bin", [data](const RecordedRequest& r) {
    auto reply = net::testing::ranged_reply(r, data);
    reply.stall_after = 0;
    return reply;
  });
  start({url_model("m", "m.bin", server_.url("/m.bin"), sha256_of(full))});
  write_file(partial("m.bin"), full.substr(0, 50));

  auto pending = begin("m");
  wait_for_first_progress();
  clock_->advance(59s);
  EXPECT_FALSE(pending.is_finished());
  clock_->advance(1s);
  EXPECT_EQ(pending.wait(), "transfer stalled: no data for 60s");
  EXPECT_EQ(read_file(partial("m.bin")), full.substr(0, 50));
}

TEST_F(UrlDownload, NoResponseHeadWithinTheLimitFails) {
  server_.route("GET", "/m.bin", [](const RecordedRequest&) {
    ScriptedReply reply;
    reply.never_answer = true;
    return reply;
  });
  start({url_model("m", "m.bin", server_.url("/m.bin"), std::nullopt)});
  auto pending = begin("m");
  server_.wait_for_request(0);
  clock_->advance(60s);
  EXPECT_EQ(pending.wait(), "no response within 60s from " + server_.url("/m.bin"));
}

TEST_F(UrlDownload, CancelWhileWaitingForTheHeadSucceedsAndKeepsThePartial) {
  server_.route("GET", "/m.bin", [](const RecordedRequest&) {
    ScriptedReply reply;
    reply.never_answer = true;
    return reply;
  });
  const std::string digest = sha256_of("abc");
  start({url_model("m", "m.bin", server_.url("/m.bin"), digest)});
  write_file(partial("m.bin"), "ab");
  auto pending = begin("m");
  server_.wait_for_request(0);
  EXPECT_TRUE(has_token("m"));
  // A second download of the same model would write the same partial file.
  EXPECT_EQ(download("m"), "Model is already downloading: m");

  models_->cancel_download("m");
  EXPECT_EQ(pending.wait(), std::nullopt);
  EXPECT_EQ(read_file(partial("m.bin")), "ab");
  EXPECT_FALSE(has_token("m"));
  EXPECT_FALSE(downloading("m"));
  EXPECT_TRUE(log_->contains(core::log::Level::Info, "Download cancelled for: m"));
  EXPECT_TRUE(payloads("model-download-failed").empty()) << "the refused second request ends nothing";
  EXPECT_TRUE(payloads("model-download-complete").empty());
}

TEST_F(UrlDownload, OrchestrationTexts) {
  start({local_model("local"), url_model("present", "present.bin", server_.url("/p"), std::nullopt)});
  write_file(models_dir() / "present.bin", "model");
  write_file(partial("present.bin"), "left over");

  EXPECT_EQ(download("nowhere"), "Model not found: nowhere");
  EXPECT_EQ(download("local"), "No download source for model");
  EXPECT_EQ(payloads("model-download-failed"),
            (std::vector<core::json::Json>{{{"model_id", "nowhere"}, {"error", "Model not found: nowhere"}},
                                           {{"model_id", "local"}, {"error", "No download source for model"}}}));
  EXPECT_FALSE(models_->get_model_info("nowhere"));

  EXPECT_EQ(download("present"), std::nullopt);
  EXPECT_FALSE(fs::exists(partial("present.bin")));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(payloads("model-download-complete"), std::vector<core::json::Json>{"present"});
  EXPECT_TRUE(models_->get_model_info("present")->is_downloaded);
}

// Expected sizes come with mirror downloads: the transfer is held to them.
struct SizeCase {
  const char* name;
  std::size_t partial_bytes;
  std::function<ScriptedReply(const std::shared_ptr<const std::string>&, const RecordedRequest&)> reply;
  std::optional<std::string> error;
  bool partial_kept;
  std::size_t requests;
};

class ExpectedSize : public DownloadFixture, public ::testing::WithParamInterface<SizeCase> {
 protected:
  LoopbackServer server_;
};

TEST_P(ExpectedSize, HoldsTheTransferToTheSize) {
  const SizeCase& c = GetParam();
  const std::string full = pattern_bytes(100, 5);
  auto data = std::make_shared<const std::string>(full + std::string(20, 'z'));
  server_.route("GET", "/f", [data, &c](const RecordedRequest& r) { return c.reply(data, r); });
  start({});
  const fs::path file = models_dir() / "f.partial";
  if (c.partial_bytes > 0) write_file(file, (full + std::string(20, 'z')).substr(0, c.partial_bytes));
  ResumableDownload request{DownloadEvents(app_, "f"), server_.url("/f"), file, core::CancellationToken(),
                            sha256_of(full), 100, models_->download_timings()};
  const auto result = app_.runtime().spawn(download_file_resumable(std::move(request))).wait();
  EXPECT_EQ(result.error, c.error);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(fs::exists(file), c.partial_kept);
  if (!c.error) {
    EXPECT_EQ(read_file(file), full);
  }
  EXPECT_EQ(server_.requests().size(), c.requests);
}

ScriptedReply body_of(const std::shared_ptr<const std::string>& data, std::size_t length, bool announce) {
  ScriptedReply r;
  r.data = data;
  r.length = length;
  r.content_length = announce;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectedSize,
    ::testing::Values(
        SizeCase{"FullSizePartialIsVerifiedWithoutARequest", 100, nullptr, std::nullopt, true, 0},
        SizeCase{"OversizedPartialIsFetchedAfresh", 120,
                 [](const auto& data, const RecordedRequest&) { return body_of(data, 100, true); }, std::nullopt, true, 1},
        SizeCase{"AnnouncedLengthDisagrees", 0,
                 [](const auto& data, const RecordedRequest&) { return body_of(data, 120, true); },
                 "server advertises 120 bytes, expected 100", false, 1},
        SizeCase{"BodyOverflows", 0,
                 [](const auto& data, const RecordedRequest&) { return body_of(data, 120, false); },
                 "server sent more than the expected 100 bytes", false, 1},
        SizeCase{"BodyEndsEarly", 0,
                 [](const auto& data, const RecordedRequest&) { return body_of(data, 80, false); },
                 "download incomplete: expected 100 bytes, got 80", false, 1},
        SizeCase{"RangeNotSatisfiableWithASize", 50,
                 [](const auto&, const RecordedRequest&) { return ScriptedReply::text(416, ""); },
                 "server object ends before the expected size (HTTP 416)", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::managers::testing
