#include <gguf.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/model/arch_registry.h"
#include "core/model/model.h"
#include "core/model/model_file.h"
#include "core/model/session.h"
#include "models/models.h"
#include "testkit/gguf_fixture.h"
#include "testkit/stub_architecture.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testkit::GgufFixture;
using testkit::StubOutcome;

std::string temp_path(const std::string& name) { return ::quorvel::test_support::process_temp_path("zelcor_model_load_") + name; }

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t metadata_size(const std::string& path) {
  ModelFile file;
  if (read_model_header(file, path.c_str()) != ZELCOR_OK) return 0;
  return gguf_get_meta_size(file.gguf);
}

std::string stub_fixture(const std::string& name, GgufFixture fixture) {
  const std::string path = temp_path(name);
  fixture.write(path);
  return path;
}

GgufFixture stub_recipe() {
  GgufFixture f;
  f.set_str("general.architecture", testkit::kStubArchName)
      .set_str("general.name", "tiny stub")
      .set_u32("stt.sample_rate", 16000)
      .add_seeded_tensor("enc.weight", GGML_TYPE_F32, {32, 4}, 1);
  return f;
}

class ModelLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::stub_behaviour() = {};
    // The devices register at start, as in the engine worker, before the messages are recorded.
    ASSERT_EQ(zelcor_init_backends_default(), ZELCOR_OK);
    messages_.clear();
    zelcor_log_set(
        [](int level, const char* m, void*) {
          if (level != ZELCOR_LOG_DEBUG) messages_.push_back(std::to_string(level) + " " + m);
        },
        nullptr);
  }
  void TearDown() override { set_legacy_whisper_loader(built_in_legacy_whisper_loader()); }

  static zelcor_model* load(const std::string& path, int* status, const zelcor_model_load_params* p = nullptr) {
    zelcor_model* model = reinterpret_cast<zelcor_model*>(0x1);
    *status = zelcor_model_load_file(path.c_str(), p, &model);
    return model;
  }

  ArchRegistration stub_{&testkit::stub_ops()};
  static inline std::vector<std::string> messages_;
};

TEST_F(ModelLoadTest, FixtureLoadsIntoTheStubArchitecture) {
  ASSERT_TRUE(stub_.registered());
  const std::string path = stub_fixture("ok.gguf", stub_recipe().set_str("stt.variant", "tiny"));
  int status = -1;
  zelcor_model* model = load(path, &status);
  ASSERT_EQ(status, ZELCOR_OK);
  ASSERT_NE(model, nullptr);
  EXPECT_STREQ(zelcor_model_arch_string(model), testkit::kStubArchName);
  EXPECT_STREQ(zelcor_model_variant_string(model), "tiny");
  EXPECT_STREQ(zelcor_model_backend(model), "CPU");
  EXPECT_NE(zelcor_model_device(model), nullptr);
  // Every STRING entry, and only those, moves into the model's metadata.
  const std::map<std::string, std::string> expected = {
      {"general.architecture", testkit::kStubArchName}, {"general.name", "tiny stub"}, {"stt.variant", "tiny"}};
  EXPECT_EQ(model->metadata, expected);
  zelcor_model_free(model);
}

TEST_F(ModelLoadTest, RefusedRequestsAndFiles) {
  const std::string ok = stub_fixture("ok2.gguf", stub_recipe());
  const std::string three = temp_path("three.bin");
  write_bytes(three, "GGU");
  const std::string garbage = temp_path("garbage.bin");
  write_bytes(garbage, "this is no gguf file at all");
  const std::string arch_u32 = stub_fixture("arch_u32.gguf", GgufFixture().set_u32("general.architecture", 5));
  const std::string no_arch = stub_fixture("no_arch.gguf", GgufFixture().set_str("general.name", "x"));
  const std::string capital =
      stub_fixture("capital.gguf", GgufFixture().set_str("general.architecture", "Parakeet"));
  const std::string variant_int =
      stub_fixture("variant_int.gguf", stub_recipe().set_u32("stt.variant", 2));
  const std::string bad_caps =
      stub_fixture("bad_caps.gguf", stub_recipe().set_u32("stt.capability.streaming", 1));
  const std::string directory = ::quorvel::test_support::process_temp_path("");

  struct Case {
    const char* name;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"missing path", temp_path("does-not-exist.gguf"), ZELCOR_ERR_FILE_NOT_FOUND},
      {"three bytes", three, ZELCOR_ERR_GGUF_LOAD},
      {"not gguf", garbage, ZELCOR_ERR_GGUF_LOAD},
      {"directory", directory, ZELCOR_ERR_GGUF_LOAD},
      {"architecture as UINT32", arch_u32, ZELCOR_ERR_GGUF_LOAD},
      {"no architecture", no_arch, ZELCOR_ERR_GGUF_LOAD},
      {"architecture names are case-sensitive", capital, ZELCOR_ERR_UNSUPPORTED_ARCH},
      {"variant as integer", variant_int, ZELCOR_ERR_GGUF_LOAD},
      {"capability flag of the wrong type", bad_caps, ZELCOR_ERR_GGUF_LOAD},
      {"ok", ok, ZELCOR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    zelcor_model* model = load(c.path, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(model == nullptr, c.status != ZELCOR_OK);
    zelcor_model_free(model);
  }
  // ggml's reader logs its own reasons; the library adds the short-read lines and the key of the
  // wrong type.
  std::vector<std::string> own;
  for (const std::string& m : messages_) {
    if (m.find("zelcor") != std::string::npos && m.find(".gguf") == std::string::npos) own.push_back(m);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"3 zelcor_model_load_file: short read on file magic for " + three,
                                           "3 zelcor_model_load_file: short read on file magic for " + directory,
                                           "3 zelcor_model_load_file: stt.capability.streaming is not a BOOL"}));
}

TEST_F(ModelLoadTest, ArgumentsAreCheckedBeforeTheFileIsTouched) {
  const std::string path = stub_fixture("args.gguf", stub_recipe());
  zelcor_model* model = nullptr;
  EXPECT_EQ(zelcor_model_load_file(path.c_str(), nullptr, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  model = reinterpret_cast<zelcor_model*>(0x1);
  EXPECT_EQ(zelcor_model_load_file(nullptr, nullptr, &model), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(model, nullptr);

  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.struct_size = 23;
  EXPECT_EQ(zelcor_model_load_file(path.c_str(), &params, &model), ZELCOR_ERR_STRUCT_SIZE);
  zelcor_model_load_params_init(&params);
  for (int backend : {7, -1}) {
    params.backend = backend;
    EXPECT_EQ(zelcor_model_load_file(path.c_str(), &params, &model), ZELCOR_ERR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(testkit::stub_behaviour().load_calls, 0);
  EXPECT_EQ(messages_, (std::vector<std::string>{"3 zelcor_model_load_file: invalid backend request 7",
                                                 "3 zelcor_model_load_file: invalid backend request -1"}));
  // A missing file with a bad request is still refused for the request.
  params.backend = 7;
  EXPECT_EQ(zelcor_model_load_file(temp_path("nothing").c_str(), &params, &model), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST_F(ModelLoadTest, LegacyWhisperMagicGoesToTheLegacyLoader) {
  const std::string path = temp_path("legacy.bin");
  write_bytes(path, "lmgg");
  set_legacy_whisper_loader(nullptr);
  int status = -1;
  load(path, &status);
  EXPECT_EQ(status, ZELCOR_ERR_NOT_IMPLEMENTED) << "no legacy loader installed";
  EXPECT_EQ(messages_,
            std::vector<std::string>{"3 zelcor_model_load_file: this build reads no legacy Whisper file (" +
                                     path + ")"});

  static std::string seen_path;
  static int seen_backend = -1;
  set_legacy_whisper_loader([](const char* p, const zelcor_model_load_params* params, zelcor_model**) {
    seen_path = p;
    seen_backend = params->backend;
    return 6;
  });
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  EXPECT_EQ(zelcor_model_load_file(path.c_str(), &params, &model), 6);
  EXPECT_EQ(seen_path, path);
  EXPECT_EQ(seen_backend, ZELCOR_BACKEND_CPU);
  EXPECT_EQ(testkit::stub_behaviour().load_calls, 0);
}

TEST_F(ModelLoadTest, FailedLoadsLeaveNoModel) {
  const std::string path = stub_fixture("fail.gguf", stub_recipe());
  struct Case {
    StubOutcome outcome;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {StubOutcome::kFailAfterModel, ZELCOR_ERR_GGUF_LOAD, nullptr},
      {StubOutcome::kThrowRuntimeError, ZELCOR_ERR_BACKEND,
       "3 zelcor_model_load_file: caught backend exception: stub failure"},
      {StubOutcome::kThrowBadAlloc, ZELCOR_ERR_OUT_OF_MEMORY, "3 zelcor_model_load_file: out of memory"},
      {StubOutcome::kSucceedWithoutModel, ZELCOR_ERR_BACKEND, nullptr},
  };
  for (const Case& c : cases) {
    messages_.clear();
    testkit::stub_behaviour().load = c.outcome;
    int status = -1;
    zelcor_model* model = load(path, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(model, nullptr);  // a half-built model is destroyed (LeakSanitizer checks it)
    if (c.message != nullptr) {
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    }
  }
}

TEST_F(ModelLoadTest, ArchitectureWithoutLoaderIsNotImplemented) {
  static const arch_ops kNoLoad = {"zelcor_no_load", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr,          nullptr, nullptr, nullptr, nullptr, nullptr};
  ArchRegistration registration(&kNoLoad);
  const std::string path =
      stub_fixture("no_load.gguf", GgufFixture().set_str("general.architecture", "zelcor_no_load"));
  int status = -1;
  load(path, &status);
  EXPECT_EQ(status, ZELCOR_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(messages_, std::vector<std::string>{
                           "3 zelcor_model_load_file: architecture \"zelcor_no_load\" has no loader"});
}

// Every refusal of a file's head says why at error level (ggml's reader speaks for the files it
// cannot read); an unknown architecture is the case the model-load fuzzer found silent.
TEST_F(ModelLoadTest, RefusedHeadsLogTheirReason) {
  const std::string missing = temp_path("absent.gguf");
  const std::string no_arch = stub_fixture("reason_no_arch.gguf", GgufFixture().set_str("general.name", "x"));
  const std::string arch_u32 =
      stub_fixture("reason_arch_u32.gguf", GgufFixture().set_u32("general.architecture", 5));
  const std::string unknown =
      stub_fixture("reason_unknown.gguf", GgufFixture().set_str("general.architecture", "Vulkan"));
  const std::string variant_int =
      stub_fixture("reason_variant.gguf", stub_recipe().set_u32("stt.variant", 2));
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {missing, ZELCOR_ERR_FILE_NOT_FOUND, "3 zelcor_model_load_file: no file at " + missing},
      {no_arch, ZELCOR_ERR_GGUF_LOAD,
       "3 zelcor_model_load_file: " + no_arch + " has no text general.architecture"},
      {arch_u32, ZELCOR_ERR_GGUF_LOAD,
       "3 zelcor_model_load_file: " + arch_u32 + " has no text general.architecture"},
      {unknown, ZELCOR_ERR_UNSUPPORTED_ARCH,
       "3 zelcor_model_load_file: architecture \"Vulkan\" of " + unknown + " is not supported"},
      {variant_int, ZELCOR_ERR_GGUF_LOAD,
       "3 zelcor_model_load_file: stt.variant of " + variant_int + " is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    messages_.clear();
    int status = -1;
    EXPECT_EQ(load(c.path, &status), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
  }
}

TEST_F(ModelLoadTest, TruncatedAndAbsurdHeadersAreRefusedWithoutAnAbort) {
  const std::string path = stub_fixture("whole.gguf", stub_recipe().set_str_array("general.languages", {"en"}));
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Cuts inside the metadata; the tensor data is the weight loader's to check.
  const size_t meta = metadata_size(path);
  ASSERT_GT(meta, 64u);
  for (size_t keep : {size_t{4}, size_t{8}, size_t{24}, size_t{40}, meta / 2, meta - 1}) {
    SCOPED_TRACE(keep);
    const std::string cut = temp_path("cut.gguf");
    write_bytes(cut, bytes.substr(0, keep));
    int status = -1;
    load(cut, &status);
    EXPECT_EQ(status, ZELCOR_ERR_GGUF_LOAD);
  }
  // "GGUF", version 3, then absurd tensor and key counts.
  std::string absurd("GGUF\x03\x00\x00\x00", 8);
  absurd += std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8);
  absurd += std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8);
  const std::string absurd_path = temp_path("absurd.gguf");
  write_bytes(absurd_path, absurd);
  int status = -1;
  load(absurd_path, &status);
  EXPECT_EQ(status, ZELCOR_ERR_GGUF_LOAD);
}

TEST_F(ModelLoadTest, ReadModelHeaderFillsTheModelFile) {
  const std::string path = stub_fixture("header.gguf", stub_recipe().set_str("stt.variant", "v2"));
  ModelFile file;
  ASSERT_EQ(read_model_header(file, path.c_str()), ZELCOR_OK);
  EXPECT_EQ(file.path, path);
  EXPECT_EQ(file.architecture, testkit::kStubArchName);
  EXPECT_EQ(file.variant, "v2");
  EXPECT_NE(file.gguf, nullptr);
  EXPECT_EQ(file.strings.size(), 3u);
  ModelFile none;
  EXPECT_EQ(read_model_header(none, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(read_model_header(none, temp_path("absent").c_str()), ZELCOR_ERR_FILE_NOT_FOUND);
}

class SessionInitTest : public ModelLoadTest {
 protected:
  void SetUp() override {
    ModelLoadTest::SetUp();
    int status = -1;
    model_ = load(stub_fixture("session.gguf", stub_recipe()), &status);
    ASSERT_EQ(status, ZELCOR_OK);
  }
  void TearDown() override {
    zelcor_model_free(model_);
    ModelLoadTest::TearDown();
  }
  zelcor_model* model_ = nullptr;
};

TEST_F(SessionInitTest, ParamsAreCheckedAndShortRecordsGetDefaults) {
  // The caller's memory beyond a 16-byte record holds n_ctx 77, which must not be read.
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  params.n_threads = 3;
  params.kv_cache_type = 2;
  params.n_ctx = 77;
  params.struct_size = 16;
  zelcor_session* session = nullptr;
  ASSERT_EQ(zelcor_session_init(model_, &params, &session), ZELCOR_OK);
  EXPECT_EQ(session->n_threads, 3);
  EXPECT_EQ(session->kv_cache_type, 2);
  EXPECT_EQ(session->n_ctx, 0);
  EXPECT_EQ(session->model, model_);
  EXPECT_FALSE(session->owns_model);
  zelcor_session_free(session);

  params.struct_size = 20;
  ASSERT_EQ(zelcor_session_init(model_, &params, &session), ZELCOR_OK);
  EXPECT_EQ(session->n_ctx, 77);
  zelcor_session_free(session);

  ASSERT_EQ(zelcor_session_init(model_, nullptr, &session), ZELCOR_OK);
  EXPECT_EQ(session->n_threads, 0);
  zelcor_session_free(session);

  struct Case {
    const char* name;
    size_t size;
    int32_t n_threads, kv_cache_type, n_ctx;
    int status;
  };
  const Case cases[] = {
      {"too short", 15, 0, 0, 0, ZELCOR_ERR_STRUCT_SIZE},
      {"negative threads", 24, -1, 0, 0, ZELCOR_ERR_INVALID_ARGUMENT},
      {"cache type 3", 24, 0, 3, 0, ZELCOR_ERR_INVALID_ARGUMENT},
      {"negative cache type", 24, 0, -1, 0, ZELCOR_ERR_INVALID_ARGUMENT},
      {"negative context", 20, 0, 0, -1, ZELCOR_ERR_INVALID_ARGUMENT},
      {"negative context not read", 16, 0, 0, -1, ZELCOR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params = {c.size, c.n_threads, c.kv_cache_type, c.n_ctx, {}};
    session = reinterpret_cast<zelcor_session*>(0x1);
    EXPECT_EQ(zelcor_session_init(model_, &params, &session), c.status);
    EXPECT_EQ(session == nullptr, c.status != ZELCOR_OK);
    zelcor_session_free(session);
  }
  EXPECT_EQ(zelcor_session_init(model_, nullptr, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  session = reinterpret_cast<zelcor_session*>(0x1);
  EXPECT_EQ(zelcor_session_init(nullptr, nullptr, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

TEST_F(SessionInitTest, FailedSessionsAreFreedAndExceptionsContained) {
  struct Case {
    StubOutcome outcome;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {StubOutcome::kFailAfterModel, ZELCOR_ERR_GGUF_LOAD, nullptr},
      {StubOutcome::kThrowRuntimeError, ZELCOR_ERR_BACKEND,
       "3 zelcor_session_init: caught backend exception: stub failure"},
      {StubOutcome::kThrowBadAlloc, ZELCOR_ERR_OUT_OF_MEMORY, "3 zelcor_session_init: out of memory"},
  };
  for (const Case& c : cases) {
    messages_.clear();
    testkit::stub_behaviour().session = c.outcome;
    zelcor_session* session = reinterpret_cast<zelcor_session*>(0x1);
    EXPECT_EQ(zelcor_session_init(model_, nullptr, &session), c.status);
    EXPECT_EQ(session, nullptr);
    if (c.message != nullptr) {
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    }
  }
}

TEST_F(SessionInitTest, ModelWithoutSessionSlotIsNotImplemented) {
  static const arch_ops kNoSession = {"zelcor_no_session", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr,             nullptr, nullptr, nullptr, nullptr, nullptr};
  const arch_ops* stub = model_->ops;
  model_->ops = &kNoSession;
  zelcor_session* session = nullptr;
  EXPECT_EQ(zelcor_session_init(model_, nullptr, &session), ZELCOR_ERR_NOT_IMPLEMENTED);
  model_->ops = nullptr;
  EXPECT_EQ(zelcor_session_init(model_, nullptr, &session), ZELCOR_ERR_NOT_IMPLEMENTED);
  model_->ops = stub;
}

TEST_F(SessionInitTest, SessionThatOwnsItsModelFreesIt) {
  zelcor_session* session = nullptr;
  ASSERT_EQ(zelcor_session_init(model_, nullptr, &session), ZELCOR_OK);
  session->owns_model = true;
  zelcor_session_free(session);  // frees model_ too; LeakSanitizer and ASan check both ways
  model_ = nullptr;
  zelcor_session_free(nullptr);
  zelcor_model_free(nullptr);
}

TEST(ArchRegistryTest, KnownNamesKeepTheirOrderAndDuplicatesAreRefused) {
  const auto names = known_architecture_names();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_STREQ(names[0], "parakeet");
  EXPECT_STREQ(names[7], "whisper");
  EXPECT_STREQ(names[18], "granite_speech5_ctc");

  // Every known name is built in; a record of another name is searched after them.
  for (const char* name : names) EXPECT_NE(find_architecture(name), nullptr) << name;
  const arch_ops kTest = {"test_architecture", nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr,             nullptr, nullptr, nullptr, nullptr, nullptr};
  const arch_ops kTestAgain = kTest;
  arch_ops built_in_name = kTest;
  built_in_name.name = "whisper";
  static const arch_ops kNull = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const arch_ops* whisper = find_architecture("whisper");
  {
    ArchRegistration first(&kTest);
    ArchRegistration second(&kTestAgain);
    ArchRegistration shadow(&built_in_name);
    EXPECT_TRUE(first.registered());
    EXPECT_FALSE(second.registered());
    EXPECT_FALSE(shadow.registered());
    EXPECT_EQ(find_architecture("test_architecture"), &kTest);
    EXPECT_EQ(find_architecture("Test_architecture"), nullptr);
    EXPECT_EQ(find_architecture("whisper"), whisper);
    EXPECT_FALSE(register_architecture(&kNull));
    EXPECT_FALSE(register_architecture(nullptr));
  }
  EXPECT_EQ(find_architecture("test_architecture"), nullptr);
  EXPECT_EQ(find_architecture("whisper"), whisper);
}

}  // namespace
}  // namespace zelcor
