#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <tuple>
#include <variant>

#include "context/app_context.h"
#include "core/json_decode.h"
#include "updater/minisign.h"

namespace quorvel::updater {

namespace {

context::SemanticVersion version_of(const std::string& text, std::string_view what) {
  try {
    return context::parse_semantic_version(text);
  } catch (const std::invalid_argument&) {
    throw UpdateError(std::string(what) + " `" + text + "` is not a semantic version");
  }
}

void require_scheme(const std::string& url, bool require_https, std::string_view what) {
  bool https = url.rfind("https://", 0) == 0;
  bool http = url.rfind("http://", 0) == 0;
  if (https || (http && !require_https)) return;
  throw UpdateError(std::string(what) + " " + url + " is not an https address");
}

std::string text_field(const core::json::Value& manifest, std::string_view key, bool required) {
  const core::json::Value* value = manifest.find(key);
  if (!value || value->is_null()) {
    if (required) throw UpdateError("the update manifest has no `" + std::string(key) + "`");
    return {};
  }
  if (!value->is_string()) throw UpdateError("the update manifest's `" + std::string(key) + "` is not a text");
  return value->as_string();
}

MinisignPublicKey read_key(const std::string& key_file) {
  auto parsed = parse_minisign_public_key(key_file);
  if (auto* reason = std::get_if<std::string>(&parsed)) throw UpdateError("the release key cannot be read: " + *reason);
  return std::get<MinisignPublicKey>(parsed);
}

bool access_writable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// Writes beside the target and renames over it, so the target is either old or new.
void write_atomically(const std::filesystem::path& target, const std::string& bytes, mode_t mode) {
  std::filesystem::path temporary = target;
  temporary += ".update-XXXXXX";
  std::string pattern = temporary.string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw UpdateError("cannot write " + target.string());
  bool written = true;
  for (std::size_t done = 0; done < bytes.size() && written;) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      written = errno == EINTR;
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  written = written && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(pattern.c_str(), target.c_str()) != 0) {
    ::unlink(pattern.c_str());
    throw UpdateError("cannot write " + target.string());
  }
}

}  // namespace

bool is_newer_version(const std::string& candidate, const std::string& current) {
  auto a = version_of(candidate, "the update's version");
  auto b = version_of(current, "the running version");
  auto triple = [](const context::SemanticVersion& v) { return std::tie(v.major, v.minor, v.patch); };
  if (triple(a) != triple(b)) return triple(a) > triple(b);
  // A release follows its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty();
  return a.pre_release > b.pre_release;
}

Updater::Updater(UpdaterConfig config, net::HttpClient& client) : config_(std::move(config)), client_(client) {
  if (config_.public_key.empty()) throw UpdateError("no release key is configured");
  try {
    key_file_ = context::base64_decode(config_.public_key);
  } catch (const std::invalid_argument&) {
    throw UpdateError("the release key is not base64");
  }
  read_key(key_file_);
}

core::Task<std::optional<UpdateInfo>> Updater::check() {
  require_scheme(config_.endpoint, config_.require_https, "the update endpoint");
  auto reply = co_await client_.send(net::HttpRequest::get(config_.endpoint));
  if (!reply) throw UpdateError("the update check failed: " + reply.error().message);
  if (reply.value().status() != 200) {
    throw UpdateError("the update endpoint answered " + std::to_string(reply.value().status()));
  }
  core::json::Value manifest;
  try {
    manifest = core::json::parse(reply.value().body);
  } catch (const core::json::Error& e) {
    throw UpdateError(std::string("the update manifest is not JSON: ") + e.what());
  }
  if (!manifest.is_object()) throw UpdateError("the update manifest is not a JSON object");
  UpdateInfo update;
  update.version = text_field(manifest, "version", true);
  if (update.version.starts_with('v')) update.version.erase(0, 1);
  update.current_version = config_.current_version;
  if (!is_newer_version(update.version, config_.current_version)) co_return std::nullopt;
  update.date = text_field(manifest, "pub_date", false);
  update.body = text_field(manifest, "notes", false);
  update.url = text_field(manifest, "url", true);
  require_scheme(update.url, config_.require_https, "the update's address");
  std::string signature = text_field(manifest, "signature", true);
  try {
    update.signature = context::base64_decode(signature);
  } catch (const std::invalid_argument&) {
    throw UpdateError("the update's signature is not base64");
  }
  update.raw_json = manifest.to_json();
  co_return update;
}

core::Task<std::string> Updater::download(UpdateInfo update, std::function<void(const DownloadProgress&)> progress) {
  auto bytes = std::make_shared<std::string>();
  net::TransferHandlers handlers;
  handlers.on_head = [progress](const net::ResponseHead& head) {
    if (head.status != 200) return true;
    DownloadProgress started{DownloadProgress::Kind::Started, std::nullopt, 0};
    if (auto length = head.headers.get("content-length")) {
      try {
        started.content_length = std::stoull(*length);
      } catch (const std::exception&) {
      }
    }
    if (progress) progress(started);
    return true;
  };
  handlers.on_data = [bytes, progress](std::string_view chunk) {
    bytes->append(chunk);
    if (progress) progress({DownloadProgress::Kind::Progress, std::nullopt, chunk.size()});
    return true;
  };
  auto head = co_await client_.send_streaming(net::HttpRequest::get(update.url), handlers);
  if (!head) throw UpdateError("the update download failed: " + head.error().message);
  if (head.value().status != 200) {
    throw UpdateError("the update download answered " + std::to_string(head.value().status));
  }
  verify(update, *bytes);
  if (progress) progress({DownloadProgress::Kind::Finished, std::nullopt, 0});
  co_return std::move(*bytes);
}

void Updater::verify(const UpdateInfo& update, const std::string& bytes) const {
  if (auto reason = verify_minisign(read_key(key_file_), update.signature, bytes)) {
    throw UpdateError("the update's signature is not valid: " + *reason);
  }
}

std::filesystem::path Updater::install(const UpdateInfo& update, const std::string& bytes) const {
  verify(update, bytes);
  const std::filesystem::path& program = config_.program_file;
  bool writable = config_.folder_writable ? config_.folder_writable(program.parent_path())
                                         : access_writable(program.parent_path());
  if (!program.empty() && writable) {
    write_atomically(program, bytes, 0755);
    return program;
  }
  std::error_code ignored;
  std::filesystem::create_directories(config_.downloads_dir, ignored);
  std::filesystem::path kept = config_.downloads_dir / ("quorvel-" + update.version);
  write_atomically(kept, bytes, 0755);
  throw UpdateError("this installation cannot be replaced by Quorvel; the update was saved to " + kept.string());
}

}  // namespace quorvel::updater
