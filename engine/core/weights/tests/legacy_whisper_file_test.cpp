#include "core/weights/legacy_whisper_file.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/weights/legacy_tensor_stream.h"
#include "core/weights/tests/log_capture.h"
#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"
#include "testkit/legacy_whisper_fixture.h"

namespace zelcor {
namespace {

using testkit::LegacyWhisperFixture;
using testkit::seeded_values;
using weights_test::LogCapture;

std::string legacy_temp_path(const std::string& name) { return ::quorvel::test_support::process_temp_path("zelcor_legacy_") + name; }

enum Hparam { kVocab = 0, kAudioCtx, kAudioState, kAudioHead, kAudioLayer, kTextCtx, kTextState, kTextHead,
              kTextLayer, kMels, kFtype };

LegacyWhisperFixture valid_fixture() {
  LegacyWhisperFixture f;
  f.add_tensor("encoder.conv1.bias", GGML_TYPE_F32, {4, 3}, seeded_values(1, 12))
      .add_tensor("encoder.ln.weight", GGML_TYPE_F16, {8, 2}, seeded_values(2, 16))
      .add_tensor("decoder.q8", GGML_TYPE_Q8_0, {32, 2}, seeded_values(3, 64))
      .add_tensor("decoder.q4", GGML_TYPE_Q4_0, {64}, seeded_values(4, 64));
  return f;
}

struct Read {
  int status;
  LegacyWhisperFile file;
  std::vector<std::string> log;
};

Read read_fixture(const LegacyWhisperFixture& f, const std::string& name) {
  const std::string path = legacy_temp_path(name);
  f.write(path);
  Read r;
  LogCapture log;
  r.status = read_legacy_whisper_header(path.c_str(), r.file);
  r.log = log.lines;
  return r;
}

TEST(LegacyWhisperFileTest, ReadsEveryPartOfAValidFile) {
  const LegacyWhisperFixture f = valid_fixture();
  const Read r = read_fixture(f, "valid.bin");
  ASSERT_EQ(r.status, 0) << (r.log.empty() ? "" : r.log[0]);
  const LegacyWhisperFile& w = r.file;
  EXPECT_EQ(w.path, legacy_temp_path("valid.bin"));
  const std::vector<int32_t> hparams = {w.n_vocab,      w.n_audio_ctx, w.n_audio_state, w.n_audio_head,
                                        w.n_audio_layer, w.n_text_ctx,  w.n_text_state,  w.n_text_head,
                                        w.n_text_layer,  w.n_mels,      w.ftype};
  EXPECT_EQ(hparams, f.hparams);
  EXPECT_TRUE(w.is_multilingual);
  EXPECT_EQ(w.num_languages, 99);
  EXPECT_EQ(w.filters_n_mel, 80);
  EXPECT_EQ(w.filters_n_fft, 201);
  EXPECT_EQ(w.filters, seeded_values(7, 80 * 201, 0.5f));
  EXPECT_EQ(w.vocabulary, f.vocabulary);
  ASSERT_EQ(w.tensors.size(), 4u);

  // Entry offsets, counted from the layout: each entry's 12-byte header, dims and name precede its data.
  int64_t offset = 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4;
  for (const std::string& token : f.vocabulary) offset += 4 + static_cast<int64_t>(token.size());
  const std::vector<std::array<int64_t, 4>> shapes = {{4, 3, 1, 1}, {8, 2, 1, 1}, {32, 2, 1, 1}, {64, 1, 1, 1}};
  const std::vector<int64_t> sizes = {48, 32, 2 * 34, 2 * 18};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(f.tensors[i].name);
    const LegacyTensorEntry& e = w.tensors[i];
    offset += 12 + 4 * static_cast<int64_t>(f.tensors[i].ne.size()) + static_cast<int64_t>(f.tensors[i].name.size());
    EXPECT_EQ(e.name, f.tensors[i].name);
    EXPECT_EQ(e.type, f.tensors[i].type);
    EXPECT_EQ(e.n_dims, static_cast<int32_t>(f.tensors[i].ne.size()));
    EXPECT_EQ(e.ne, shapes[i]);
    EXPECT_EQ(e.offset, offset);
    EXPECT_EQ(e.nbytes, sizes[i]);
    offset += e.nbytes;
  }
}

TEST(LegacyWhisperFileTest, VocabularySizeDecidesLanguages) {
  struct Case {
    int32_t n_vocab;
    bool multilingual;
    int32_t languages;
  };
  for (const Case& c : {Case{51864, false, 99}, Case{51865, true, 99}, Case{51866, true, 100}}) {
    SCOPED_TRACE(c.n_vocab);
    LegacyWhisperFixture f = valid_fixture();
    f.hparams[kVocab] = c.n_vocab;
    const Read r = read_fixture(f, "vocab.bin");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.file.is_multilingual, c.multilingual);
    EXPECT_EQ(r.file.num_languages, c.languages);
  }
}

TEST(LegacyWhisperFileTest, RefusesGeometriesThatAreNotWhisper) {
  struct Case {
    const char* label;
    Hparam field;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"vocab above", kVocab, 51867},     {"vocab below", kVocab, 51863},       {"no audio layers", kAudioLayer, 0},
      {"65 text layers", kTextLayer, 65}, {"100 mels", kMels, 100},             {"heads do not divide", kAudioHead, 3},
      {"no text heads", kTextHead, 0},    {"no audio state", kAudioState, 0},   {"text ctx 4097", kTextCtx, 4097},
      {"audio ctx 0", kAudioCtx, 0},      {"ftype 31", kFtype, 31},             {"ftype 1031", kFtype, 1031},
      // Found by the model-loading fuzzer: 4 x state no longer fits the feed-forward width.
      {"audio state 2^30", kAudioState, 1 << 30}, {"text state 2^30", kTextState, 1 << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LegacyWhisperFixture f = valid_fixture();
    f.hparams[c.field] = c.value;
    const Read r = read_fixture(f, "geometry.bin");
    EXPECT_EQ(r.status, 5);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("hparams do not match a known Whisper geometry"), std::string::npos) << r.log[0];
  }
  LegacyWhisperFixture f = valid_fixture();
  f.hparams[kVocab] = 51867;
  EXPECT_EQ(read_fixture(f, "geometry.bin").log,
            std::vector<std::string>{"3 whisper-bin: hparams do not match a known Whisper geometry (n_audio_layer=1 "
                                     "n_text_layer=1 n_mels=80 n_vocab=51867) — refusing to load as Whisper"});
  for (int32_t accepted : {128, 80}) {
    f = valid_fixture();
    f.hparams[kMels] = accepted;
    f.filters_n_mel = accepted;
    EXPECT_EQ(read_fixture(f, "mels.bin").status, 0) << accepted;
  }
  f = valid_fixture();
  f.hparams[kFtype] = 1030;
  EXPECT_EQ(read_fixture(f, "ftype.bin").status, 0);
}

TEST(LegacyWhisperFileTest, RefusesEachMalformedPartWithItsMessage) {
  struct Case {
    const char* label;
    std::function<void(LegacyWhisperFixture&)> edit;
    const char* message;
  };
  const std::string long_token(1025, 'x');
  const std::vector<Case> cases = {
      {"magic", [](auto& f) { f.magic = 0x12345678; },
       "bad magic 0x12345678 (expected 0x67676d6c for legacy whisper.cpp .bin)"},
      {"filter mels", [](auto& f) { f.filters_n_mel = 81; }, "mel filter n_mel=81 disagrees with hparams n_mels=80"},
      {"filter fft 0", [](auto& f) { f.filters_n_fft = 0; }, "invalid mel filter dims n_mel=80 n_fft=0"},
      {"filter fft 200", [](auto& f) { f.filters_n_fft = 200; },
       "mel filter n_fft=200 is not 201 (whisper canonical n_fft=400 → n_fft/2+1=201); refusing to load"},
      {"no vocabulary", [](auto& f) { f.vocabulary.clear(); }, "implausible vocab count 0 (hparams n_vocab=51865)"},
      {"vocabulary too big", [](auto& f) { f.vocabulary.assign(51865 + 65, "t"); },
       "implausible vocab count 51930 (hparams n_vocab=51865)"},
      {"long token", [&](auto& f) { f.vocabulary[1] = long_token; }, "vocab token 1 claims absurd length 1025"},
      {"no tensors", [](auto& f) { f.tensors.clear(); }, "file declares no tensors"},
      {"five dims", [](auto& f) { f.tensors[1].ne = {1, 1, 1, 1, 16}; }, "tensor n_dims=5 out of range"},
      {"zero dims", [](auto& f) { f.tensors[1].ne.clear(); }, "tensor n_dims=0 out of range"},
      {"empty name", [](auto& f) { f.tensors[0].name.clear(); }, "tensor name_len=0 out of range"},
      {"long name", [](auto& f) { f.tensors[0].name.assign(257, 'n'); }, "tensor name_len=257 out of range"},
      {"ttype 4", [](auto& f) { f.tensors[2].type = 4; }, "unknown ttype 4"},
      {"ttype 31", [](auto& f) { f.tensors[2].type = 31; }, "unknown ttype 31"},
      {"ttype -1", [](auto& f) { f.tensors[2].type = -1; }, "unknown ttype -1"},
      {"zero dim", [](auto& f) { f.tensors[0].ne = {4, 0}; }, "tensor dim ne[1]=0 non-positive"},
      {"q4_0 of 33", [](auto& f) { f.tensors[3].ne = {33}; },
       "tensor \"decoder.q4\" has 0 nbytes (type=q4_0, ne=[33,1,1,1] not a multiple of block size)"},
      {"cut payload", [](auto& f) { f.tensors[3].data.resize(35); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LegacyWhisperFixture f = valid_fixture();
    c.edit(f);
    const Read r = read_fixture(f, "malformed.bin");
    EXPECT_EQ(r.status, 4);
    ASSERT_EQ(r.log.size(), 1u);
    if (c.message != nullptr) {
      EXPECT_EQ(r.log[0], std::string("3 whisper-bin: ") + c.message);
    } else {
      const int64_t size = static_cast<int64_t>(f.bytes().size());
      EXPECT_EQ(r.log[0], "3 whisper-bin: tensor \"decoder.q4\" payload runs past end of file (offset=" +
                              std::to_string(size - 35) + " nbytes=36) — file is truncated");
    }
  }
}

TEST(LegacyWhisperFileTest, PathProblemsHaveTheirOwnStatus) {
  LegacyWhisperFile file;
  file.n_vocab = 3;
  EXPECT_EQ(read_legacy_whisper_header(nullptr, file), 1);
  EXPECT_EQ(file.n_vocab, 0);
  EXPECT_EQ(read_legacy_whisper_header(legacy_temp_path("absent.bin").c_str(), file), 3);
}

// Every prefix of a valid file is refused with 4, except those that end exactly after a
// tensor entry, which are complete files with fewer tensors.
TEST(LegacyWhisperFileTest, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  const LegacyWhisperFixture f = valid_fixture();
  const std::string bytes = f.bytes();
  LegacyWhisperFile whole;
  const std::string path = legacy_temp_path("prefix.bin");
  f.write(path);
  ASSERT_EQ(read_legacy_whisper_header(path.c_str(), whole), 0);
  std::vector<size_t> entry_ends;
  for (const LegacyTensorEntry& e : whole.tensors) entry_ends.push_back(static_cast<size_t>(e.offset + e.nbytes));

  const size_t filters_begin = 4 + 44 + 8;
  const size_t filters_end = filters_begin + 80 * 201 * 4;
  size_t checked = 0;
  for (size_t length = 0; length < bytes.size(); ++length) {
    // Inside the filter values every prefix takes the same path; sample them.
    if (length > filters_begin + 8 && length + 8 < filters_end && length % 257 != 0) continue;
    testkit::write_file_bytes(path, bytes.substr(0, length));
    LegacyWhisperFile file;
    LogCapture log;
    const int status = read_legacy_whisper_header(path.c_str(), file);
    const bool at_entry_end = std::find(entry_ends.begin(), entry_ends.end(), length) != entry_ends.end();
    EXPECT_EQ(status, at_entry_end ? 0 : 4) << "prefix " << length << ": " << log.all();
    ++checked;
  }
  EXPECT_GT(checked, 500u);
}

TEST(LegacyTensorStreamTest, CopiesTheIndexedBytesIntoAllocatedTensors) {
  const LegacyWhisperFixture f = valid_fixture();
  const std::string path = legacy_temp_path("stream.bin");
  f.write(path);
  LegacyWhisperFile file;
  ASSERT_EQ(read_legacy_whisper_header(path.c_str(), file), 0);

  ggml_init_params params{8 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  std::vector<LegacyStreamSlot> slots;
  for (const LegacyTensorEntry& e : file.tensors) {
    ggml_tensor* t = ggml_new_tensor(ctx, static_cast<ggml_type>(e.type), e.n_dims, e.ne.data());
    ggml_set_name(t, e.name.c_str());
    slots.push_back({t, e.offset, e.nbytes});
  }
  ggml_backend_t cpu = zelcor::testkit::cpu_backend_init();
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, cpu);

  LogCapture log;
  ASSERT_EQ(stream_legacy_bin_tensors(path.c_str(), slots, "whisper"), 0) << log.all();
  for (size_t i = 0; i < slots.size(); ++i) {
    std::vector<uint8_t> got(ggml_nbytes(slots[i].dst));
    ggml_backend_tensor_get(slots[i].dst, got.data(), 0, got.size());
    EXPECT_EQ(got, f.tensors[i].data) << f.tensors[i].name;
  }

  struct Case {
    const char* label;
    std::vector<LegacyStreamSlot> slots;
    std::string file;
    std::string message;
  };
  const LegacyStreamSlot q4 = slots[3];
  const std::vector<Case> cases = {
      {"null", {slots[0], {nullptr, 0, 4}}, path, "stream slot has null dst tensor"},
      {"size", {{q4.dst, q4.offset, 40}}, path,
       "tensor \"decoder.q4\" byte-size mismatch (.bin says 40, ggml expects 36)"},
      {"short", {{q4.dst, q4.offset + 1, 36}}, path, "short read for tensor \"decoder.q4\""},
      {"seek", {{q4.dst, -5, 36}}, path, "seek failed for tensor \"decoder.q4\""},
      {"missing", {q4}, legacy_temp_path("absent.bin"), "failed to reopen " + legacy_temp_path("absent.bin") + " for tensor data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.lines.clear();
    EXPECT_EQ(stream_legacy_bin_tensors(c.file.c_str(), c.slots, "whisper"), 4);
    EXPECT_EQ(log.lines, std::vector<std::string>{"3 whisper: " + c.message});
  }
  ggml_backend_buffer_free(buffer);
  ggml_backend_free(cpu);
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
