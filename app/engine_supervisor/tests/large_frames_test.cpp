// Sections at exactly the 1 GiB limit. Each case holds a few GiB of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "engine_supervisor/protocol/limits.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "frame_bytes.h"

namespace quorvel::engine_supervisor {
namespace {

// Serves a fixed prefix, then `filler` zero bytes, without holding them in memory.
class PrefixThenZeros final : public ByteReader {
 public:
  PrefixThenZeros(std::vector<std::uint8_t> prefix, std::size_t filler) : prefix_(std::move(prefix)), filler_(filler) {}
  core::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (at_ < prefix_.size()) {
      const std::size_t n = std::min(out.size(), prefix_.size() - at_);
      std::memcpy(out.data(), prefix_.data() + at_, n);
      at_ += n;
      return n;
    }
    const std::size_t n = std::min(out.size(), filler_);
    std::memset(out.data(), 0, n);
    filler_ -= n;
    return n;
  }

 private:
  std::vector<std::uint8_t> prefix_;
  std::size_t at_ = 0;
  std::size_t filler_;
};

TEST(LargeFrames, ReaderAcceptsSectionsOfExactlyTheLimit) {
  PrefixThenZeros json_reader({}, MAX_FRAME_SECTION_BYTES);
  auto section = read_request_section(json_reader, MAX_FRAME_SECTION_BYTES);
  ASSERT_TRUE(section.ok()) << section.error().message;
  EXPECT_EQ(section.value().size(), MAX_FRAME_SECTION_BYTES);
  section = core::Result<std::vector<std::uint8_t>, IoError>(std::vector<std::uint8_t>{});

  PrefixThenZeros pcm_reader(testing::FrameBytes().word(6).text("\"Feed\"").word(MAX_FRAME_SECTION_BYTES).bytes(),
                             MAX_FRAME_SECTION_BYTES);
  auto frame = read_request_frame(pcm_reader);
  ASSERT_TRUE(std::holds_alternative<RequestFrame>(frame));
  EXPECT_EQ(std::get<RequestFrame>(frame).samples.size(), MAX_FRAME_SECTION_BYTES / 4);
}

TEST(LargeFrames, EncoderTakesAudioUpToTheLimitAndNamesTheMinutesBeyondIt) {
  std::vector<float> samples(MAX_FRAME_SECTION_BYTES / 4, 0.0f);
  {
    auto frame = encode_request_frame(Request{Request::Run{}}, samples);
    ASSERT_TRUE(frame.ok()) << frame.error();
    EXPECT_GT(frame.value().size(), std::size_t{MAX_FRAME_SECTION_BYTES});
  }
  samples.push_back(0.0f);
  auto frame = encode_request_frame(Request{Request::Run{}}, samples);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(),
            "failed to encode request: audio too long for one transcription: 279 minutes (limit 279 minutes)");
}

TEST(LargeFrames, ReplyWriterTakesJsonUpToTheLimit) {
  const std::size_t wrapper = std::string(R"({"Error":""})").size();
  Response reply{Response::Error{std::string(MAX_FRAME_SECTION_BYTES - wrapper, 'a')}};
  {
    auto frame = encode_response_frame(reply);
    ASSERT_TRUE(frame.ok()) << frame.error().message;
    EXPECT_EQ(frame.value().size(), std::size_t{MAX_FRAME_SECTION_BYTES} + 8);
  }
  std::get<Response::Error>(reply.value).message.push_back('a');
  auto frame = encode_response_frame(reply);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().message, "frame section too large: 1073741825");
}

}  // namespace
}  // namespace quorvel::engine_supervisor
