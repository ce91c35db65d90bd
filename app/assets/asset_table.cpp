#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace quorvel::assets {

std::optional<std::vector<std::uint8_t>> decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, 4096> window{};
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  while (true) {
    std::uint8_t* next_out = window.data();
    std::size_t available_out = window.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), window.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends early
  }
}

AssetTable::AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries) {
  for (const StoredAsset& entry : entries) by_path_.emplace(entry.path, entry.data);
  for (std::string_view hash : script_hashes) script_hashes_.emplace_back(hash);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) return std::nullopt;
  return decompress(it->second);
}

}  // namespace quorvel::assets
