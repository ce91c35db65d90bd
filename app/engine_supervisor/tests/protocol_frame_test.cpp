#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine_supervisor/protocol/frame_io.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "frame_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
// From the address sanitizer's runtime: bytes currently allocated on the heap.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define QUORVEL_HEAP_ACCOUNTING 1
#endif

namespace quorvel::engine_supervisor {
namespace {

using testing::FrameBytes;

std::variant<EndOfInput, RequestFrame, IoError> read_one(const std::vector<std::uint8_t>& bytes,
                                                         std::size_t max_read = SIZE_MAX) {
  MemoryReader reader(bytes, max_read);
  return read_request_frame(reader);
}

TEST(RequestFrameReader, ReadsFramesBackToBackThenEndOfInput) {
  std::vector<std::uint8_t> stream;
  for (const auto& [request, samples] : std::vector<std::pair<Request, std::vector<float>>>{
           {Request{Request::Hello{true}}, {}},
           {Request{Request::Run{}}, {0.25f, -1.0f, 3.5e-8f}},
           {Request{Request::Feed{}}, {}},
       }) {
    auto frame = encode_request_frame(request, samples);
    ASSERT_TRUE(frame.ok());
    stream.insert(stream.end(), frame.value().begin(), frame.value().end());
  }
  // Reads of one byte at a time exercise every partial-read path.
  for (std::size_t max_read : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
    MemoryReader reader(stream, max_read);
    auto first = read_request_frame(reader);
    ASSERT_TRUE(std::holds_alternative<RequestFrame>(first));
    EXPECT_EQ(std::get<RequestFrame>(first).request, Request{Request::Hello{true}});
    EXPECT_TRUE(std::get<RequestFrame>(first).samples.empty());
    auto second = read_request_frame(reader);
    ASSERT_TRUE(std::holds_alternative<RequestFrame>(second));
    EXPECT_EQ(std::get<RequestFrame>(second).samples, (std::vector<float>{0.25f, -1.0f, 3.5e-8f}));
    auto third = read_request_frame(reader);
    ASSERT_TRUE(std::holds_alternative<RequestFrame>(third));
    EXPECT_EQ(std::get<RequestFrame>(third).request, Request{Request::Feed{}});
    EXPECT_TRUE(std::holds_alternative<EndOfInput>(read_request_frame(reader)));
  }
}

TEST(RequestFrameReader, RunWithEmptyPcmGivesNoSamples) {
  auto outcome = read_one(FrameBytes().frame(R"({"Run":{"options":{}}})").bytes());
  ASSERT_TRUE(std::holds_alternative<RequestFrame>(outcome));
  EXPECT_TRUE(std::get<RequestFrame>(outcome).samples.empty());
}

TEST(RequestFrameReader, BadInput) {
  const std::string hello = R"({"Hello":{"list_devices":true}})";
  const auto hello_length = static_cast<std::uint32_t>(hello.size());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"two of four length bytes", FrameBytes().raw({0x1F, 0}).bytes(), IoErrorKind::UnexpectedEof,
       "unexpected end of file inside a frame length"},
      {"end inside the JSON", FrameBytes().word(hello_length).text(hello.substr(0, 10)).bytes(),
       IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"end before the PCM length", FrameBytes().word(hello_length).text(hello).bytes(), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"end inside the PCM length", FrameBytes().word(hello_length).text(hello).raw({0, 0}).bytes(),
       IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"end inside the PCM", FrameBytes().word(6).text("\"Feed\"").word(8).floats({1.0f}).bytes(),
       IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"JSON section too large", FrameBytes().word(0x40000001).text("{").bytes(), IoErrorKind::Other,
       "frame section too large: 1073741825"},
      {"PCM section too large", FrameBytes().word(6).text("\"Feed\"").word(0xFFFFFFFF).bytes(), IoErrorKind::Other,
       "frame section too large: 4294967295"},
      {"PCM not whole floats", FrameBytes().word(6).text("\"Feed\"").word(6).raw({1, 2, 3, 4, 5, 6}).bytes(),
       IoErrorKind::Other, "PCM section is not a whole number of f32s"},
      {"JSON that does not decode", FrameBytes().frame(R"({"Hello":{}})").bytes(), IoErrorKind::Other,
       "missing field `list_devices` at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto outcome = read_one(c.bytes);
    ASSERT_TRUE(std::holds_alternative<IoError>(outcome)) << c.what;
    EXPECT_EQ(std::get<IoError>(outcome).kind, c.kind) << c.what;
    EXPECT_EQ(std::get<IoError>(outcome).message, c.message) << c.what;
  }
  EXPECT_TRUE(std::holds_alternative<EndOfInput>(read_one({})));
}

TEST(RequestFrameReader, DecodeFailureLeavesTheRestOfTheFrameUnread) {
  const auto bytes = FrameBytes().frame(R"("Hello")").floats({1.0f, 2.0f}).bytes();
  MemoryReader reader(bytes);
  EXPECT_TRUE(std::holds_alternative<IoError>(read_request_frame(reader)));
  EXPECT_EQ(reader.remaining(), 4u + 8u);
}

TEST(FrameSection, OversizedLengthIsRefusedBeforeReadingAnything) {
  const std::vector<std::uint8_t> bytes(64, 'x');
  MemoryReader reader(bytes);
  auto section = read_request_section(reader, 0x40000001);
  ASSERT_FALSE(section.ok());
  EXPECT_EQ(section.error().message, "frame section too large: 1073741825");
  EXPECT_EQ(reader.remaining(), bytes.size());
}

#ifdef QUORVEL_HEAP_ACCOUNTING
// Hands out a few bytes, noting how much heap is in use whenever it is asked for more.
class HeapWatchingReader final : public ByteReader {
 public:
  explicit HeapWatchingReader(std::size_t bytes) : left_(bytes) {}
  core::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    peak_ = std::max(peak_, __sanitizer_get_current_allocated_bytes());
    const std::size_t n = std::min(left_, out.size());
    std::fill_n(out.data(), n, std::uint8_t{'a'});
    left_ -= n;
    return n;
  }
  std::size_t peak() const { return peak_; }

 private:
  std::size_t left_;
  std::size_t peak_ = 0;
};

TEST(FrameSection, AnnouncedLengthAloneDoesNotReserveMemory) {
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  HeapWatchingReader reader(100);
  auto section = read_request_section(reader, 0x40000000);
  ASSERT_FALSE(section.ok());
  EXPECT_EQ(section.error().message, "failed to fill whole buffer");
  EXPECT_LT(reader.peak(), before + (std::size_t{4} << 20));
}
#endif

TEST(FdReader, ReadsFramesFromAPipeWrittenInPieces) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto frame = encode_request_frame(Request{Request::Run{}}, std::vector<float>(5000, 0.5f));
  ASSERT_TRUE(frame.ok());
  std::thread writer([&] {
    const auto& bytes = frame.value();
    for (std::size_t at = 0; at < bytes.size(); at += 777) {
      const std::size_t n = std::min<std::size_t>(777, bytes.size() - at);
      ASSERT_TRUE(!write_all(fds[1], {bytes.data() + at, n}));
    }
    ::close(fds[1]);
  });
  FdReader reader(fds[0]);
  auto outcome = read_request_frame(reader);
  auto end = read_request_frame(reader);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(std::holds_alternative<RequestFrame>(outcome));
  EXPECT_EQ(std::get<RequestFrame>(outcome).samples, std::vector<float>(5000, 0.5f));
  EXPECT_TRUE(std::holds_alternative<EndOfInput>(end));
}

TEST(WriteAll, ReportsTheSystemErrorOfAClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  const std::uint8_t byte = 1;
  auto error = write_all(fds[1], {&byte, 1});
  ::close(fds[1]);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, IoErrorKind::Os);
  EXPECT_NE(error->message.find("os error 32"), std::string::npos) << error->message;
}

}  // namespace
}  // namespace quorvel::engine_supervisor
