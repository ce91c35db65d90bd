#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "context/app_context.h"

namespace quorvel::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode(std::string_view text) {
  try {
    return context::base64_decode(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::string("a public key has one key line");
  auto bytes = decode(lines.front());
  if (!bytes || bytes->size() != 42) return std::string("the key line is not base64 of 42 bytes");
  if (bytes->compare(0, 2, "Ed") != 0) return std::string("the key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

namespace {

struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string signature;  // 64 bytes, over the data or its digest
  std::string trusted_comment;
  std::string global;     // 64 bytes, over `signature` and the trusted comment
};

std::variant<Signature, std::string> parse_signature(std::string_view signature_file) {
  auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::string("the signature is not in the minisign format");
  }
  auto signature = decode(lines[1]);
  auto global = decode(lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return std::string("the signature is not in the minisign format");
  }
  std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return "unknown signature algorithm " + algorithm;
  return Signature{algorithm == "ED", signature->substr(2, 8), signature->substr(10, 64),
                   std::string(lines[2].substr(kTrusted.size())), std::move(*global)};
}

// The signed bytes: the data, or for a prehashed signature its BLAKE2b-512 digest (kept in
// `storage`); none when they cannot be read.
using SignedBytes = std::function<std::optional<std::string_view>(bool prehashed, std::string& storage)>;

std::optional<std::string> check(const MinisignPublicKey& key, std::string_view signature_file,
                                 const SignedBytes& message) {
  if (!sodium_ready()) return "the signature library could not start";
  auto parsed = parse_signature(signature_file);
  if (auto* reason = std::get_if<std::string>(&parsed)) return *reason;
  const Signature& signature = std::get<Signature>(parsed);
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature.key_id.begin(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return "the signature was made with another key";
  }
  std::string storage;
  auto signed_bytes = message(signature.prehashed, storage);
  if (!signed_bytes) return "the signed file cannot be read";
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.signature.data()),
                                  reinterpret_cast<const unsigned char*>(signed_bytes->data()), signed_bytes->size(),
                                  key.key.data()) != 0) {
    return "the signature does not match the data";
  }
  std::string trusted = signature.signature + signature.trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.global.data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(),
                                  key.key.data()) != 0) {
    return "the trusted comment's signature does not match";
  }
  return std::nullopt;
}

std::string digest_of(std::string_view data) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return digest;
}

// The file's BLAKE2b-512 digest, read in pieces.
std::optional<std::string> file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  return digest;
}

// A legacy signature covers the data itself: the file is mapped, not read into memory.
std::optional<std::string> verify_mapped(const MinisignPublicKey& key, std::string_view signature_file,
                                         const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "the signed file cannot be read";
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return "the signed file cannot be read";
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (mapped == MAP_FAILED) return "the signed file cannot be read";
  std::string_view data(static_cast<const char*>(mapped), size);
  auto reason = check(key, signature_file, [data](bool, std::string&) { return std::optional(data); });
  if (mapped) ::munmap(mapped, size);
  return reason;
}

}  // namespace

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                           std::string_view data) {
  return check(key, signature_file, [data](bool prehashed, std::string& storage) -> std::optional<std::string_view> {
    if (!prehashed) return data;
    storage = digest_of(data);
    return storage;
  });
}

std::optional<std::string> verify_minisign_file(const MinisignPublicKey& key, std::string_view signature_file,
                                                const std::filesystem::path& file) {
  auto parsed = parse_signature(signature_file);
  if (auto* reason = std::get_if<std::string>(&parsed)) return *reason;
  if (!std::get<Signature>(parsed).prehashed) return verify_mapped(key, signature_file, file);
  return check(key, signature_file, [&file](bool, std::string& storage) -> std::optional<std::string_view> {
    auto digest = file_digest(file);
    if (!digest) return std::nullopt;
    storage = std::move(*digest);
    return storage;
  });
}

}  // namespace quorvel::updater
