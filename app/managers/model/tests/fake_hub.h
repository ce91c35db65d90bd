#pragma once

// A model hub on the loopback server: one repository file at "/<repo>/resolve/<revision>/<file>".
// The probe ("Range: bytes=0-0") is answered with the commit, etag and size headers, other
// requests with the asked byte range. `tweak` changes any reply (fail, stall, cut, redirect).

#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download_fixture.h"

namespace quorvel::managers::testing {

class FakeHub {
 public:
  struct Served {
    bool probe = false;
    std::size_t index = 0;  // among the range requests (probes not counted)
  };
  using Tweak = std::function<void(ScriptedReply& reply, const RecordedRequest& request, const Served& served)>;

  FakeHub(std::string repo, std::string revision, std::string file, std::string data)
      : repo_(std::move(repo)),
        revision_(std::move(revision)),
        file_(std::move(file)),
        data_(std::make_shared<const std::string>(std::move(data))),
        etag_(sha256_of(*data_)) {}

  // Routes the server to this hub; the hub must stay alive as long as the server may answer.
  static std::shared_ptr<FakeHub> serve_on(LoopbackServer& server, std::string repo, std::string revision,
                                           std::string file, std::string data) {
    auto hub = std::make_shared<FakeHub>(std::move(repo), std::move(revision), std::move(file), std::move(data));
    server.route("GET", hub->path(), [hub](const RecordedRequest& r) { return hub->serve(r); });
    return hub;
  }

  std::string path() const { return "/" + repo_ + "/resolve/" + revision_ + "/" + file_; }
  const std::string& data() const { return *data_; }
  const std::string& commit() const { return commit_; }
  const std::string& etag() const { return etag_; }
  void set_tweak(Tweak tweak) {
    std::lock_guard lock(mutex_);
    tweak_ = std::move(tweak);
  }
  std::vector<std::string> ranges_asked() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }

  std::string commit_ = "0123456789abcdef0123456789abcdef01234567";
  std::string etag_header_;  // replaces the etag in the probe's x-linked-etag when set

 private:
  ScriptedReply serve(const RecordedRequest& r) {
    const std::string range = r.header("Range").value_or("");
    ScriptedReply reply;
    reply.status = 206;
    reply.data = data_;
    Served served;
    const std::string size = std::to_string(data_->size());
    if (range == "bytes=0-0") {
      served.probe = true;
      reply.length = 1;
      reply.header("x-repo-commit", commit_);
      reply.header("x-linked-etag", "\"" + (etag_header_.empty() ? etag_ : etag_header_) + "\"");
      reply.header("x-linked-size", size);
      reply.header("Content-Range", "bytes 0-0/" + size);
    } else {
      std::uint64_t first = 0, last = 0;
      const auto dash = range.find('-');
      std::from_chars(range.data() + 6, range.data() + dash, first);
      std::from_chars(range.data() + dash + 1, range.data() + range.size(), last);
      reply.offset = first;
      reply.length = last - first + 1;
      reply.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size);
    }
    Tweak tweak;
    {
      std::lock_guard lock(mutex_);
      if (!served.probe) {
        served.index = ranges_.size();
        ranges_.push_back(range);
      }
      tweak = tweak_;
    }
    if (tweak) tweak(reply, r, served);
    return reply;
  }

  std::string repo_;
  std::string revision_;
  std::string file_;
  std::shared_ptr<const std::string> data_;
  std::string etag_;
  mutable std::mutex mutex_;
  Tweak tweak_;
  std::vector<std::string> ranges_;
};

}  // namespace quorvel::managers::testing
