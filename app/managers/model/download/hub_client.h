#pragma once

// Our model-hub client: fetches one repository file into the hub's local cache layout
// (blobs/<etag>, snapshots/<commit>/<file> linking to it, refs/<revision> naming the commit),
// in ranges of 10,000,000 bytes over up to `streams` parallel transfers. The data goes into
// blobs/<etag>.sync.part, held in file order so that an interrupted attempt leaves a valid
// prefix the next one resumes; blobs/<etag>.lock keeps two processes off one blob.
//
//   auto client = HubClient::create(settings);            // the reason text when it cannot be made
//   auto result = co_await (*client)->fetch(file, sink);  // the snapshot path or an error text
//
// Header values become path parts only after a check: the commit must be 40 hexadecimal digits
// and the etag 40 or 64. The finished file must have the announced size, the hub's digest
// (a 64-digit etag is the SHA-256 of the bytes, a 40-digit one their git object id) and the
// expected digest and size when the caller knows them; otherwise it is deleted.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/runtime.h"
#include "core/task.h"
#include "managers/model/download/hub_progress.h"
#include "net/http_client.h"

namespace quorvel::managers {

struct HubClientSettings {
  std::string endpoint;               // "https://host[:port][/prefix]"
  std::optional<std::string> token;   // sent as a bearer token, only over https or to loopback
  std::filesystem::path cache_dir;    // a hub cache root
  std::size_t streams = 1;
  std::uint64_t range_size = 10'000'000;
  net::HttpClient* http = nullptr;    // nullptr: the shared client
};

struct HubFile {
  std::string repo_id;
  std::string revision;
  std::string filename;
  std::optional<std::string> expected_sha256;
  std::optional<std::uint64_t> expected_size;
};

// The snapshot path, or the error text.
using HubFetchResult = std::variant<std::filesystem::path, std::string>;

class HubClient : public std::enable_shared_from_this<HubClient> {
 public:
  static std::variant<std::shared_ptr<HubClient>, std::string> create(HubClientSettings settings,
                                                                       core::Runtime& runtime);

  // Cancelling `stop` ends the transfers; the task then ends once every stream has ended, with
  // the lock released. Aborting the task instead leaves its streams to end on their own.
  core::Task<HubFetchResult> fetch(HubFile file, HubProgressSink sink, core::CancellationToken stop = {});

 private:
  HubClient(HubClientSettings settings, core::Runtime& runtime) : settings_(std::move(settings)), runtime_(runtime) {}
  net::HttpClient& http() const;

  HubClientSettings settings_;
  core::Runtime& runtime_;
};

// "https://huggingface.co", or HF_ENDPOINT when it is set.
inline constexpr const char* kDefaultHubEndpoint = "https://huggingface.co";

// True for https, and for plain http to a loopback address.
bool is_trusted_transport(const std::string& url);

}  // namespace quorvel::managers
