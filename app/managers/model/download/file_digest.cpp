#include "managers/model/download/file_digest.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace quorvel::managers {
namespace {

constexpr std::size_t kBlockSize = 65536;

struct DigestContext {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

std::string to_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string digest_file(const EVP_MD* kind, const std::string& prefix, const std::filesystem::path& path,
                        std::error_code& error) {
  error.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::error_code(errno != 0 ? errno : ENOENT, std::generic_category());
    return {};
  }
  DigestContext digest;
  if (!digest.ctx || EVP_DigestInit_ex(digest.ctx.get(), kind, nullptr) != 1) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return {};
  }
  EVP_DigestUpdate(digest.ctx.get(), prefix.data(), prefix.size());
  std::vector<char> block(kBlockSize);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0) EVP_DigestUpdate(digest.ctx.get(), block.data(), static_cast<std::size_t>(got));
  }
  if (in.bad()) {
    error = std::make_error_code(std::errc::io_error);
    return {};
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.ctx.get(), out.data(), &size);
  return to_hex(out.data(), size);
}

}  // namespace

std::string sha256_file_hex(const std::filesystem::path& path, std::error_code& error) {
  return digest_file(EVP_sha256(), "", path, error);
}

std::string git_blob_sha1_hex(const std::filesystem::path& path, std::error_code& error) {
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::string prefix = "blob " + std::to_string(size);
  prefix.push_back('\0');
  return digest_file(EVP_sha1(), prefix, path, error);
}

}  // namespace quorvel::managers
