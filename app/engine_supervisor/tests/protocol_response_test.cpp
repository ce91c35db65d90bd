#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "engine_supervisor/protocol/response_debug.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "engine_supervisor/protocol/response_json.h"

namespace quorvel::engine_supervisor {
namespace {

const std::string kQuietUpdate =
    R"({"result_changed":false,"is_final":false,"revision":0,"input_received_ms":0,"audio_committed_ms":0,)"
    R"("buffered_ms":0,"committed_changed":false,"tentative_changed":false})";

std::string response_decode_error(const std::string& text) {
  auto decoded = Response::deserialize(text);
  return decoded ? "no error" : decoded.error().what();
}

Response decoded(const std::string& text) {
  auto response = Response::deserialize(text);
  EXPECT_TRUE(response.ok()) << text << ": " << (response ? "" : response.error().what());
  return response ? response.value() : Response{Response::Error{"not decoded"}};
}

LoadedInfo sample_loaded() {
  LoadedInfo l;
  l.arch = "parakeet";
  l.variant = "tdt-0.6b";
  l.backend = "CPU";
  l.device = "unknown";
  l.capabilities.native_sample_rate = 16000;
  l.capabilities.languages = {"en", ""};
  l.capabilities.translate_target_languages = {"de"};
  l.capabilities.max_timestamp_kind = TimestampKind::Word;
  l.capabilities.supports_streaming = true;
  l.capabilities.max_audio_ms = 3600000;
  l.supports_initial_prompt = true;
  return l;
}

Transcript sample_transcript() {
  Transcript t;
  t.text = "hi there";
  t.raw_text = " hi there";
  t.language = "en";
  t.timestamp_kind = TimestampKind::Token;
  t.segments = {Segment{0, 640, 0, 2, 0, 3, "hi there", -1}};
  t.speaker_segments = {SpeakerSegment{0, 640, 1, 0.75f}};
  t.words = {Word{0, 200, 0, 0, 1, "hi"}, Word{240, 640, 0, 1, 2, "there"}};
  t.tokens = {Token{17, 0.5f, 0, 200, 0, 0, "hi"}, Token{4, 1.0f, 240, 400, 0, 1, " the"},
              Token{9, 0.25f, 400, 640, 0, 1, "re"}};
  t.timings = Timings{1.5f, 0.1f, 20.0f, 3e-7f};
  return t;
}

TEST(ResponseFrame, OkIsTheTwelveByteFrame) {
  auto frame = encode_response_frame(Response{Response::Ok{}});
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame.value(), (std::vector<std::uint8_t>{4, 0, 0, 0, '"', 'O', 'k', '"', 0, 0, 0, 0}));
}

TEST(ResponseJson, WritesTheDocumentedTexts) {
  Transcript empty;
  empty.timestamp_kind = TimestampKind::None;
  StreamUpdate tentative;
  tentative.result_changed = true;
  tentative.revision = 1;
  tentative.input_received_ms = 640;
  tentative.tentative_changed = true;
  DeviceInfo device{"CPU", "Ryzen \"7\"", "CPU", DeviceKind::Cpu, std::nullopt, 16000000000ull, 0u,
                    R"(["CPU","name","CPU"])"};

  const std::pair<Response, std::string> cases[] = {
      {Response{empty},
       R"({"Transcript":{"text":"","raw_text":"","language":null,"timestamp_kind":"None","segments":[],)"
       R"("speaker_segments":[],"words":[],"tokens":[],"timings":{"load_ms":0.0,"mel_ms":0.0,"encode_ms":0.0,)"
       R"("decode_ms":0.0}}})"},
      {Response{Response::Fed{tentative, StreamText{"hi", "", "hi"}}},
       R"({"Fed":{"update":{"result_changed":true,"is_final":false,"revision":1,"input_received_ms":640,)"
       R"("audio_committed_ms":0,"buffered_ms":0,"committed_changed":false,"tentative_changed":true},)"
       R"("text":{"full":"hi","committed":"","tentative":"hi"}}})"},
      {Response{Response::Fed{}}, R"({"Fed":{"update":)" + kQuietUpdate + R"(,"text":null}})"},
      {Response{Response::Finalized{{}, {}, "en"}},
       R"({"Finalized":{"update":)" + kQuietUpdate +
           R"(,"text":{"full":"","committed":"","tentative":""},"language":"en"}})"},
      {Response{Response::Hello{}}, R"({"Hello":{"devices":null}})"},
      {Response{Response::Hello{std::vector<DeviceInfo>{device}}},
       R"({"Hello":{"devices":[{"name":"CPU","description":"Ryzen \"7\"","kind":"CPU","device_type":"Cpu",)"
       R"("device_id":null,"memory_total":16000000000,"index":0,"key":"[\"CPU\",\"name\",\"CPU\"]"}]}})"},
      {Response{Response::Error{"bad\tmodel\x01\x1f"}}, R"({"Error":"bad\tmodel\u0001\u001f"})"},
      {Response{Response::Partial{EarlyStop::Repetition, "began repeating", empty}},
       R"({"Partial":{"reason":"Repetition","message":"began repeating","transcript":{"text":"","raw_text":"",)"
       R"("language":null,"timestamp_kind":"None","segments":[],"speaker_segments":[],"words":[],"tokens":[],)"
       R"("timings":{"load_ms":0.0,"mel_ms":0.0,"encode_ms":0.0,"decode_ms":0.0}}}})"},
      {Response{sample_loaded()},
       R"({"Loaded":{"arch":"parakeet","variant":"tdt-0.6b","backend":"CPU","device":"unknown","on_gpu":false,)"
       R"("capabilities":{"native_sample_rate":16000,"languages":["en",""],"translate_target_languages":["de"],)"
       R"("max_timestamp_kind":"Word","supports_language_detect":false,"supports_translate":false,)"
       R"("supports_streaming":true,"supports_spec_decode":false,"max_audio_ms":3600000},)"
       R"("supports_initial_prompt":true}})"},
  };
  for (const auto& [response, expected] : cases) EXPECT_EQ(write_response_json(response), expected);
}

TEST(ResponseJson, FloatsAreShortestAndNonFiniteIsNull) {
  Transcript t;
  t.speaker_segments = {SpeakerSegment{0, 1, -1, std::numeric_limits<float>::infinity()}};
  t.tokens = {Token{1, std::nanf(""), 0, 0, 0, 0, ""}, Token{2, 0.1f, 0, 0, 0, 0, ""}};
  t.timings = Timings{3.0f, 1e-7f, 123456.5f, std::nanf("")};
  const std::string json = write_response_json(Response{t});
  EXPECT_NE(json.find(R"("speaker_id":-1,"p":null)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"id":1,"p":null,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"id":2,"p":0.1,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("timings":{"load_ms":3.0,"mel_ms":1e-7,"encode_ms":123456.5,"decode_ms":null})"),
            std::string::npos)
      << json;
}

TEST(ResponseJson, NonFiniteValuesReadBackAsTheirDefaults) {
  Transcript t = sample_transcript();
  t.tokens[0].p = std::nanf("");
  t.speaker_segments[0].p = -std::numeric_limits<float>::infinity();
  t.timings.encode_ms = std::numeric_limits<float>::infinity();
  t.timings.mel_ms = std::nanf("");
  const Response back = decoded(write_response_json(Response{t}));
  const auto& got = std::get<Transcript>(back.value);
  EXPECT_TRUE(std::isnan(got.tokens[0].p));
  EXPECT_TRUE(std::isnan(got.speaker_segments[0].p));
  // A good transcript with a broken diagnostic timing stays readable.
  EXPECT_EQ(got.timings, (Timings{1.5f, 0.0f, 0.0f, 3e-7f}));
  EXPECT_EQ(got.text, "hi there");
}

TEST(ResponseJson, TextsThatAreNotUtf8AreRepairedSoTheReplyStaysReadable) {
  const std::string json = write_response_json(Response{Response::Error{"bad \xff\xc3 byte \xe2\x82"}});
  // The cut sequence at the end is one ill-formed subpart: one replacement, as everywhere else.
  EXPECT_EQ(json, "{\"Error\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte \xEF\xBF\xBD\"}");
  EXPECT_TRUE(Response::deserialize(json).ok());
}

TEST(ResponseJson, EveryVariantRoundTrips) {
  DeviceInfo gpu{"Vulkan0", "Radeon", "Vulkan", DeviceKind::Igpu, "0000:03:00.0", 8ull << 30, std::nullopt,
                 R"(["Vulkan","id","0000:03:00.0"])"};
  DeviceInfo accel{"BLAS", "", "BLAS", DeviceKind::Accel, std::nullopt, 0, 18446744073709551615ull, "k"};
  StreamUpdate update{true, true, 2147483647, 9223372036854775807ll, -5, 12, true, false};
  const std::vector<Response> responses = {
      Response{Response::Hello{}},
      Response{Response::Hello{std::vector<DeviceInfo>{}}},
      Response{Response::Hello{std::vector<DeviceInfo>{gpu, accel}}},
      Response{sample_loaded()},
      Response{Transcript{}},
      Response{sample_transcript()},
      Response{Response::Fed{update, std::nullopt}},
      Response{Response::Fed{update, StreamText{"a b", "a", " b"}}},
      Response{Response::Finalized{update, StreamText{"done", "done", ""}, std::nullopt}},
      Response{Response::Finalized{update, StreamText{}, "zh"}},
      Response{Response::Ok{}},
      Response{Response::Error{"no model \"x\" \\ loaded\n"}},
      Response{Response::Partial{EarlyStop::Truncated, "cut at the cap", sample_transcript()}},
      Response{Response::Partial{EarlyStop::Repetition, "", Transcript{}}},
  };
  for (const auto& response : responses) {
    const std::string json = write_response_json(response);
    EXPECT_EQ(decoded(json), response) << json;
  }
}

TEST(ResponseJson, AcceptedForms) {
  const std::string info_array =
      R"(["a","v","b","d",true,[16000,[],[],"None",false,false,false,false,0],false])";
  LoadedInfo info;
  info.arch = "a";
  info.variant = "v";
  info.backend = "b";
  info.device = "d";
  info.on_gpu = true;
  info.capabilities.native_sample_rate = 16000;

  Transcript defaulted;
  defaulted.tokens = {Token{}};
  defaulted.segments = {Segment{5, 0, 0, 0, 0, 0, "", 0}};

  const std::pair<std::string, Response> cases[] = {
      {R"("Ok")", Response{Response::Ok{}}},
      {R"({"Ok":null})", Response{Response::Ok{}}},
      {" \"Ok\" \t\r\n", Response{Response::Ok{}}},
      {R"({"Hello":{}})", Response{Response::Hello{}}},
      {R"({"Hello":[null]})", Response{Response::Hello{}}},
      {R"({"Finalized":{"update":{},"text":{}}})", Response{Response::Finalized{}}},
      {R"({"Fed":{"update":{"revision":3,"extra":[1,2]},"text":null}})",
       Response{Response::Fed{StreamUpdate{false, false, 3, 0, 0, 0, false, false}, std::nullopt}}},
      {R"({"Loaded":)" + info_array + "}", Response{info}},
      {R"({"Transcript":{}})", Response{Transcript{}}},
      {R"({"Transcript":{"tokens":[{"p":null}],"segments":[[5]],"timings":{"load_ms":null}}})", Response{defaulted}},
      {R"({"Transcript":{"timestamp_kind":{"Word":null}}})", Response{[] {
         Transcript t;
         t.timestamp_kind = TimestampKind::Word;
         return t;
       }()}},
      {R"({"Error":"x"})", Response{Response::Error{"x"}}},
  };
  for (const auto& [text, expected] : cases) {
    const Response got = decoded(text);
    if (const auto* t = std::get_if<Transcript>(&got.value); t && !t->tokens.empty()) {
      // NaN never compares equal: check the probability apart.
      EXPECT_TRUE(std::isnan(t->tokens[0].p));
      Transcript copy = *t;
      copy.tokens[0].p = std::get<Transcript>(expected.value).tokens[0].p;
      EXPECT_TRUE(std::isnan(copy.tokens[0].p));
      copy.tokens.clear();
      Transcript want = std::get<Transcript>(expected.value);
      want.tokens.clear();
      EXPECT_EQ(copy, want) << text;
      continue;
    }
    EXPECT_EQ(got, expected) << text;
  }
}

TEST(ResponseJson, RefusedFormsNameTheFault) {
  const std::string caps = R"({"native_sample_rate":16000,"languages":[],"translate_target_languages":[],)"
                           R"("max_timestamp_kind":"None","supports_language_detect":false,"supports_translate":false,)"
                           R"("supports_streaming":false,"supports_spec_decode":false,"max_audio_ms":0})";
  const std::pair<std::string, std::string> cases[] = {
      {R"("Hello")", "invalid type: unit variant, expected struct variant Response::Hello"},
      {R"("Transcript")", "invalid type: unit variant"},
      {R"("Nope")", "unknown variant `Nope`, expected one of `Hello`, `Loaded`, `Transcript`, `Fed`, "
                    "`Finalized`, `Ok`, `Error`, `Partial`"},
      {R"({"Ok":null,"Error":"x"})", "expected map with a single key"},
      {R"({"Error":5})", "invalid type: integer `5`, expected a string"},
      {R"("Ok" x)", "trailing characters"},
      {R"({"Fed":{"text":null}})", "missing field `update`"},
      {R"({"Fed":[{}]})", "invalid length 1, expected struct variant Response::Fed with 2 elements"},
      {R"({"Finalized":{"update":{}}})", "missing field `text`"},
      {R"({"Finalized":[{},{}]})", "invalid length 2, expected struct variant Response::Finalized with 3 elements"},
      {R"({"Hello":[]})", "invalid length 0, expected struct variant Response::Hello with 1 element"},
      {R"({"Loaded":["a","v","b","d",true,)" + caps + "]}", "invalid length 6, expected struct LoadedInfo with 7 elements"},
      {R"({"Loaded":{"arch":"a"}})", "missing field `variant`"},
      {R"({"Loaded":{"arch":"a","variant":"v","backend":"b","device":"d","capabilities":)" + caps +
           R"(,"supports_initial_prompt":false}})",
       "missing field `on_gpu`"},
      {R"({"Loaded":["a","v","b","d",true,[1],false]})",
       "invalid length 1, expected struct Capabilities with 9 elements"},
      {R"({"Hello":{"devices":[["n","d","k","Cpu",null,0,null]]}})",
       "invalid length 7, expected struct DeviceInfo with 8 elements"},
      {R"({"Hello":{"devices":[{"name":"n","description":"d","kind":"k","device_type":"Cpu","key":"x"}]}})",
       "missing field `memory_total`"},
      {R"({"Hello":{"devices":[{"name":"n","description":"d","kind":"k","device_type":"Cpu","memory_total":-1,)"
       R"("key":"x"}]}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"Hello":{"devices":[{"name":"n","description":"d","kind":"k","device_type":"Npu","memory_total":1,)"
       R"("key":"x"}]}})",
       "unknown variant `Npu`"},
      {R"({"Fed":{"update":{"revision":2147483648}}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"Fed":{"update":{"revision":1.0}}})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"Fed":{"update":{"buffered_ms":2e3}}})", "expected i64"},
      {R"({"Fed":{"update":{"is_final":false,"is_final":true}}})", "duplicate field `is_final`"},
      {R"({"Fed":{"update":{"is_final":0}}})", "invalid type: integer `0`, expected a boolean"},
      {R"({"Transcript":{"text":null}})", "invalid type: null, expected a string"},
      {R"({"Transcript":{"words":{}}})", "expected a sequence"},
      {R"({"Transcript":{"segments":[[0,0,0,0,0,0,"",0,9]]}})", "invalid length 9"},
      {R"({"Transcript":"x"})", "expected struct Transcript"},
      {R"({"Transcript":{"segments":[1]}})", "expected struct Segment"},
      {R"({"Transcript":{"words":[1]}})", "expected struct Word"},
      {R"({"Transcript":{"tokens":[1]}})", "expected struct Token"},
      {R"({"Transcript":{"speaker_segments":[1]}})", "expected struct SpeakerSegment"},
      {R"({"Transcript":{"timings":1}})", "expected struct Timings"},
      {R"({"Fed":{"update":1}})", "expected struct StreamUpdate"},
      {R"({"Fed":{"update":{},"text":1}})", "expected struct StreamText"},
      {R"({"Loaded":["a","v","b","d",true,1,false]})", "expected struct Capabilities"},
      {R"({"Loaded":1})", "expected struct LoadedInfo"},
      {R"({"Hello":1})", "expected struct variant Response::Hello"},
      {R"({"Fed":1})", "expected struct variant Response::Fed"},
      {R"({"Finalized":1})", "expected struct variant Response::Finalized"},
      {R"({"Transcript":{"tokens":[{"p":"x"}]}})", "expected f32"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_NE(response_decode_error(text).find(expected), std::string::npos) << text << " -> " << response_decode_error(text);
  }
  EXPECT_EQ(response_decode_error("{\"Fed\":\n  {\"text\":null}}"), "missing field `update` at line 2 column 15");
}

TEST(ResponseFrame, WrittenFrameReadsBack) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Response reply{sample_transcript()};
  ASSERT_FALSE(write_response_frame(fds[1], reply).has_value());
  ASSERT_FALSE(write_response_frame(fds[1], Response{Response::Ok{}}).has_value());
  ::close(fds[1]);
  FdReader reader(fds[0]);
  auto first = read_response_frame(reader);
  auto second = read_response_frame(reader);
  auto end = read_response_frame(reader);
  ::close(fds[0]);
  ASSERT_TRUE(std::holds_alternative<ResponseFrame>(first));
  EXPECT_EQ(std::get<ResponseFrame>(first).response, reply);
  EXPECT_TRUE(std::get<ResponseFrame>(first).samples.empty());
  ASSERT_TRUE(std::holds_alternative<ResponseFrame>(second));
  EXPECT_EQ(std::get<ResponseFrame>(second).response, Response{Response::Ok{}});
  EXPECT_TRUE(std::holds_alternative<EndOfInput>(end));
}

TEST(ResponseFrame, WriteToAClosedDescriptorFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  auto error = write_response_frame(fds[1], Response{Response::Ok{}});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, IoErrorKind::Os);
}

TEST(ResponseDebugText, NamesEveryMember) {
  EXPECT_EQ(debug_text(Response{Response::Ok{}}), "Ok");
  EXPECT_EQ(debug_text(Response{Response::Error{"no \"model\""}}), R"(Error("no \"model\""))");
  EXPECT_EQ(debug_text(Response{Response::Partial{EarlyStop::Truncated, "cut", Transcript{}}}).rfind(
                "Partial { reason: Truncated, message: \"cut\", transcript: Transcript { text: \"\"", 0),
            0u);
  EXPECT_EQ(debug_text(Response{Response::Hello{}}), "Hello { devices: None }");
  EXPECT_EQ(debug_text(Response{Response::Fed{StreamUpdate{}, StreamText{"a", "", "a"}}}),
            "Fed { update: StreamUpdate { result_changed: false, is_final: false, revision: 0, "
            "input_received_ms: 0, audio_committed_ms: 0, buffered_ms: 0, committed_changed: false, "
            "tentative_changed: false }, text: Some(StreamText { full: \"a\", committed: \"\", tentative: \"a\" }) }");
  Transcript t;
  t.tokens = {Token{3, std::nanf(""), 0, 10, 0, 0, "x"}};
  t.timings.load_ms = 2.0f;
  EXPECT_EQ(debug_text(Response{t}),
            "Transcript(Transcript { text: \"\", raw_text: \"\", language: None, timestamp_kind: Auto, segments: [], "
            "speaker_segments: [], words: [], tokens: [Token { id: 3, p: NaN, t0_ms: 0, t1_ms: 10, seg_index: 0, "
            "word_index: 0, text: \"x\" }], timings: Timings { load_ms: 2.0, mel_ms: 0.0, encode_ms: 0.0, "
            "decode_ms: 0.0 } })");
  const std::string loaded = debug_text(Response{sample_loaded()});
  EXPECT_EQ(loaded.rfind("Loaded(LoadedInfo { arch: \"parakeet\", variant: \"tdt-0.6b\"", 0), 0u) << loaded;
  EXPECT_NE(loaded.find("capabilities: Capabilities { native_sample_rate: 16000, languages: [\"en\", \"\"]"),
            std::string::npos)
      << loaded;
}

}  // namespace
}  // namespace quorvel::engine_supervisor
