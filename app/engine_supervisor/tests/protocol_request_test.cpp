#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/protocol/request_json.h"

namespace quorvel::engine_supervisor {
namespace {

const std::string kDefaultRunOptions =
    R"({"task":"Transcribe","timestamps":"Auto","pnc":"Default","itn":"Default","diarize":"Default",)"
    R"("language":null,"target_language":null,"keep_special_tags":false,"spec_k_drafts":-1,"family":null,)"
    R"("vocabulary":[],"prompt":null,"prefix":null})";

std::string json_of(const Request& request) {
  auto text = write_request_json(request);
  EXPECT_TRUE(text.ok());
  return text ? text.value() : "";
}

std::string request_decode_error(const std::string& text) {
  auto decoded = Request::deserialize(text);
  return decoded ? "no error" : decoded.error().what();
}

Request load(std::string path, BackendPreference backend, DeviceSelector device) {
  return Request{Request::Load{std::move(path), backend, std::move(device)}};
}

TEST(RequestFrame, HelloIsTheThirtyNineByteFrame) {
  auto frame = encode_request_frame(Request{Request::Hello{true}});
  ASSERT_TRUE(frame.ok());
  const std::string json = R"({"Hello":{"list_devices":true}})";
  std::vector<std::uint8_t> expected = {0x1F, 0, 0, 0};
  expected.insert(expected.end(), json.begin(), json.end());
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(frame.value(), expected);
  EXPECT_EQ(frame.value().size(), 39u);
}

TEST(RequestFrame, SamplesFollowThePcmLengthAsLittleEndianFloats) {
  const std::vector<float> samples = {1.0f, -0.5f};
  auto frame = encode_request_frame(Request{Request::Feed{}}, samples);
  ASSERT_TRUE(frame.ok());
  const std::vector<std::uint8_t> expected = {6, 0, 0, 0, '"', 'F', 'e', 'e', 'd', '"', 8, 0, 0, 0,
                                              0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF};
  EXPECT_EQ(frame.value(), expected);

  auto empty_feed = encode_request_frame(Request{Request::Feed{}}, std::vector<float>{});
  ASSERT_TRUE(empty_feed.ok());
  EXPECT_EQ(empty_feed.value(), (std::vector<std::uint8_t>{6, 0, 0, 0, '"', 'F', 'e', 'e', 'd', '"', 0, 0, 0, 0}));
}

TEST(RequestFrame, PathThatIsNotUtf8ProducesNoFrame) {
  auto frame = encode_request_frame(load("/models/\xff\xfe.gguf", BackendPreference::Cpu, {}));
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), "failed to encode request: path contains invalid UTF-8 characters");
}

TEST(RequestJson, WritesTheDocumentedShapes) {
  StreamOptions buffered;
  buffered.commit_policy = CommitPolicy::StablePrefix;
  buffered.family = ParakeetBufferedStreamOptions{};
  RunOptions sortformer;
  sortformer.family = SortformerStreamOptions{LatencyPreset::LowLatency};

  const std::pair<Request, std::string> cases[] = {
      {Request{Request::Run{}}, R"({"Run":{"options":)" + kDefaultRunOptions + "}}"},
      {Request{Request::Hello{false}}, R"({"Hello":{"list_devices":false}})"},
      {load("/models/m.gguf", BackendPreference::Metal, {}),
       R"({"Load":{"path":"/models/m.gguf","backend":"Metal","device":"Auto"}})"},
      {load("/m", BackendPreference::CpuAccel, {DeviceSelector::Key{R"(["cpu","name","x"])"}}),
       R"({"Load":{"path":"/m","backend":"CpuAccel","device":{"Key":"[\"cpu\",\"name\",\"x\"]"}}})"},
      {load("/m", BackendPreference::Rocm, {DeviceSelector::Index{0}}),
       R"({"Load":{"path":"/m","backend":"Rocm","device":{"Index":0}}})"},
      {Request{Request::StreamBegin{{}, buffered}},
       R"({"StreamBegin":{"run":)" + kDefaultRunOptions +
           R"(,"stream":{"commit_policy":"StablePrefix","stable_prefix_agreement_n":0,)"
           R"("family":{"ParakeetBuffered":{"left_ms":null,"chunk_ms":null,"right_ms":null}}}}})"},
      {Request{Request::Feed{}}, R"("Feed")"},
      {Request{Request::Finalize{true}}, R"({"Finalize":{"want_language":true}})"},
      {Request{Request::StreamReset{}}, R"("StreamReset")"},
      {Request{Request::Run{sortformer}},
       R"({"Run":{"options":)" +
           kDefaultRunOptions.substr(0, kDefaultRunOptions.find(R"("family":null)")) +
           R"("family":{"Sortformer":{"preset":"LowLatency"}},"vocabulary":[],"prompt":null,"prefix":null}}})"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(json_of(request), expected);
}

TEST(RequestJson, WhisperOptionsWriteShortestFloatsAndNullForNonFinite) {
  WhisperRunOptions whisper;
  whisper.initial_prompt = "say \"hi\"\n";
  whisper.condition_on_prev_tokens = true;
  whisper.temperature = std::nanf("");
  whisper.temperature_inc = 0.2f;
  whisper.compression_ratio_thold = 2.4f;
  whisper.logprob_thold = -1.0f;
  whisper.no_speech_thold = std::numeric_limits<float>::infinity();
  whisper.max_prev_context_tokens = -7;
  whisper.seed = 4294967295u;
  whisper.max_initial_timestamp = 3.0f;
  RunOptions options;
  options.family = whisper;
  options.vocabulary = {"Quorvel", "ggml"};

  const std::string json = json_of(Request{Request::Run{options}});
  EXPECT_NE(json.find(R"("family":{"Whisper":{"initial_prompt":"say \"hi\"\n","condition_on_prev_tokens":true,)"
                      R"("temperature":null,"temperature_inc":0.2,"compression_ratio_thold":2.4,"logprob_thold":-1.0,)"
                      R"("no_speech_thold":null,"max_prev_context_tokens":-7,"seed":4294967295,)"
                      R"("max_initial_timestamp":3.0}},"vocabulary":["Quorvel","ggml"])"),
            std::string::npos)
      << json;

  // A NaN temperature travels as null and comes back absent; the other values come back exactly.
  auto decoded = Request::deserialize(json);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  const auto& back = std::get<WhisperRunOptions>(*std::get<Request::Run>(decoded.value().value).options.family);
  EXPECT_FALSE(back.temperature.has_value());
  EXPECT_FALSE(back.no_speech_thold.has_value());
  EXPECT_EQ(back.temperature_inc, 0.2f);
  EXPECT_EQ(back.compression_ratio_thold, 2.4f);
  EXPECT_EQ(back.seed, 4294967295u);
  EXPECT_EQ(back.initial_prompt, "say \"hi\"\n");
}

TEST(RequestJson, EveryVariantRoundTrips) {
  RunOptions full;
  full.task = RunTask::Instruct;
  full.timestamps = TimestampKind::Token;
  full.pnc = OptionSwitch::On;
  full.itn = OptionSwitch::Off;
  full.diarize = OptionSwitch::On;
  full.language = "de";
  full.target_language = "en";
  full.keep_special_tags = true;
  full.spec_k_drafts = 0;
  full.family = WhisperRunOptions{"ctx", false, 0.0f, 0.2f, 2.4f, -1.0f, 0.6f, 64, 7u, 1.0f};
  full.vocabulary = {"ünïcödé", "tab\tquote\"backslash\\", std::string("ctl\x01", 4)};
  full.prompt = "do it";
  full.prefix = "so far";
  RunOptions sortformer;
  sortformer.family = SortformerStreamOptions{LatencyPreset::VeryHighLatency};

  std::vector<Request> requests = {
      Request{Request::Hello{true}},
      Request{Request::Hello{false}},
      load("/models/ü.gguf", BackendPreference::Vulkan, {}),
      load("/m", BackendPreference::Cuda, {DeviceSelector::Key{"k"}}),
      load("/m", BackendPreference::Auto, {DeviceSelector::Index{4294967295u}}),
      Request{Request::Run{}},
      Request{Request::Run{full}},
      Request{Request::Run{sortformer}},
      Request{Request::Feed{}},
      Request{Request::Finalize{false}},
      Request{Request::StreamReset{}},
  };
  const StreamFamilyOptions families[] = {
      ParakeetStreamOptions{-1},
      ParakeetBufferedStreamOptions{2000, 560, std::nullopt},
      MoonshineStreamingOptions{300},
      VoxtralRealtimeStreamOptions{6, std::nullopt},
  };
  for (const auto& family : families) {
    requests.push_back(Request{Request::StreamBegin{full, StreamOptions{CommitPolicy::OnFinalize, 3, family}}});
  }
  for (const auto& request : requests) {
    const std::string json = json_of(request);
    auto decoded = Request::deserialize(json);
    ASSERT_TRUE(decoded.ok()) << json << ": " << decoded.error().what();
    EXPECT_EQ(decoded.value(), request) << json;
  }
}

TEST(RequestJson, AcceptedForms) {
  RunOptions defaults;
  const std::pair<std::string, Request> cases[] = {
      {R"("Feed")", Request{Request::Feed{}}},
      {R"({"Feed":null})", Request{Request::Feed{}}},
      {R"({"StreamReset":null})", Request{Request::StreamReset{}}},
      {"{\"Feed\":null}  \n", Request{Request::Feed{}}},
      {R"({"Hello":{"list_devices":true,"extra":{"a":[1,{"b":null}],"c":"x"}}})", Request{Request::Hello{true}}},
      {R"({"Hello":{"x":1,"list_devices":false,"x":2}})", Request{Request::Hello{false}}},
      {R"({"Hello":[true]})", Request{Request::Hello{true}}},
      {R"({"Run":{"options":{}}})", Request{Request::Run{defaults}}},
      {R"({"Run":{"options":[]}})", Request{Request::Run{defaults}}},
      {R"({"Run":{"options":{"language":null,"family":null,"prompt":null}}})", Request{Request::Run{defaults}}},
      {R"({"Run":{"options":["Translate","Word"]}})",
       Request{Request::Run{[] {
         RunOptions o;
         o.task = RunTask::Translate;
         o.timestamps = TimestampKind::Word;
         return o;
       }()}}},
      {R"({"Load":["/m",{"Cpu":null},{"Auto":null}]})", load("/m", BackendPreference::Cpu, {})},
      {R"({"Load":{"device":{"Index":3},"backend":"Cpu","path":"/m"}})",
       load("/m", BackendPreference::Cpu, {DeviceSelector::Index{3}})},
      {R"({"StreamBegin":{"run":{},"stream":{"family":{"MoonshineStreaming":{}}}}})",
       Request{Request::StreamBegin{defaults, StreamOptions{CommitPolicy::Auto, 0, MoonshineStreamingOptions{}}}}},
      {R"({"Run":{"options":{"family":{"Whisper":{"temperature":1,"seed":0}}}}})",
       Request{Request::Run{[] {
         RunOptions o;
         WhisperRunOptions w;
         w.temperature = 1.0f;
         w.seed = 0u;
         o.family = w;
         return o;
       }()}}},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = Request::deserialize(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().what();
    EXPECT_EQ(decoded.value(), expected) << text;
  }
}

TEST(RequestJson, RefusedFormsNameTheFault) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Hello":{}})", "missing field `list_devices`"},
      {R"({"Hello":{"list_devices":true,"list_devices":false}})", "duplicate field `list_devices`"},
      {R"("Hello")", "invalid type: unit variant, expected struct variant Request::Hello"},
      {R"({"Hello":null})", "expected struct variant Request::Hello"},
      {R"("Nope")", "unknown variant `Nope`, expected one of `Hello`, `Load`, `Run`, `StreamBegin`, `Feed`, "
                    "`Finalize`, `StreamReset`"},
      {R"("feed")", "unknown variant `feed`"},
      {R"({"Feed":{}})", "invalid type: map, expected unit"},
      {R"({"Feed":null,"StreamReset":null})", "expected map with a single key"},
      {R"({"Feed":null}x)", "trailing characters"},
      {R"({"Load":{"backend":"Cpu","device":"Auto"}})", "missing field `path`"},
      {R"({"Load":{"path":"/m","device":"Auto"}})", "missing field `backend`"},
      {R"({"Load":{"path":"/m","backend":"Cpu"}})", "missing field `device`"},
      {R"({"Run":{}})", "missing field `options`"},
      {R"({"StreamBegin":{"stream":{}}})", "missing field `run`"},
      {R"({"StreamBegin":{"run":{}}})", "missing field `stream`"},
      {R"({"Finalize":{}})", "missing field `want_language`"},
      {R"({"Load":["/m","Cpu"]})", "invalid length 2, expected struct variant Request::Load with 3 elements"},
      {R"({"Hello":[]})", "invalid length 0, expected struct variant Request::Hello with 1 element"},
      {R"({"Run":[]})", "invalid length 0, expected struct variant Request::Run with 1 element"},
      {R"({"StreamBegin":[{}]})", "invalid length 1, expected struct variant Request::StreamBegin with 2 elements"},
      {R"({"Finalize":[]})", "invalid length 0, expected struct variant Request::Finalize with 1 element"},
      {R"({"Load":{"path":5,"backend":"Cpu","device":"Auto"}})", "invalid type: integer `5`, expected a string"},
      {R"({"Load":{"path":"/m","backend":"Cpu","device":"Key"}})", "invalid type: unit variant"},
      {R"({"Load":{"path":"/m","backend":"Cpu","device":"Index"}})", "invalid type: unit variant"},
      {R"({"Load":{"path":"/m","backend":"cpu","device":"Auto"}})", "unknown variant `cpu`"},
      {R"({"Load":{"path":"/m","backend":"Cpu","device":{"Index":-1}}})", "invalid value: integer `-1`, expected u32"},
      {R"({"Run":{"options":{"spec_k_drafts":1.0}}})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"Run":{"options":{"spec_k_drafts":1e3}}})", "expected i32"},
      {R"({"Run":{"options":{"spec_k_drafts":2147483648}}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"Run":{"options":{"spec_k_drafts":-2147483649}}})", "expected i32"},
      {R"({"Run":{"options":{"task":"Transcribe","task":"Translate"}}})", "duplicate field `task`"},
      {R"({"Run":{"options":{"task":null}}})", "invalid type: null"},
      {R"({"Run":{"options":{"family":"Whisper"}}})", "invalid type: unit variant"},
      {R"({"Run":{"options":{"vocabulary":[1]}}})", "expected a string"},
      {R"({"Run":{"options":{"family":{"Whisper":{"seed":4294967296}}}}})", "expected u32"},
      {R"({"StreamBegin":{"run":{},"stream":{"stable_prefix_agreement_n":-1}}})", "expected u32"},
      {R"({"StreamBegin":{"run":{},"stream":{"family":"ParakeetStream"}}})", "invalid type: unit variant"},
      {R"({"StreamBegin":{"run":{},"stream":{"family":{"Other":{}}}}})", "unknown variant `Other`"},
      {R"({"Run":{"options":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]}})", "invalid length 14"},
      {R"(42)", "invalid type: integer `42`"},
      {"", "at line 1"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_NE(request_decode_error(text).find(expected), std::string::npos) << text << " -> " << request_decode_error(text);
  }
}

TEST(RequestJson, DecodeErrorsCarryLineAndColumn) {
  EXPECT_EQ(request_decode_error("{\n  \"Hello\": {\n  }\n}"), "missing field `list_devices` at line 3 column 3");
  EXPECT_NE(request_decode_error("{\"Hello\":{\"list_devices\":\n 7}}").find("at line 2 column"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::engine_supervisor
