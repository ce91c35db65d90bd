// A Sortformer network stored inside another model's file under the prefix "sortformer.": it binds
// the same tensors as the stand-alone file (the same probabilities), its refusals name the prefixed
// tensors, and missing contexts are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gguf.h>

#include "core/backend/backend_modules.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "loaded_sortformer.h"
#include "models/sortformer/sortformer_net.h"
#include "models/sortformer/sortformer_reference_forward.h"
#include "testkit/fastconformer_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"

namespace zelcor::sortformer::test {
namespace {

using fixture::SortformerFixtureSpec;
using testkit::LogCapture;

constexpr const char* kPrefix = "sortformer.";

// A host file: its own encoder (another width, no prefix) and the network under the prefix.
testkit::GgufFixture host_file(const SortformerFixtureSpec& net) {
  testkit::GgufFixture f;
  f.set_str("general.architecture", "parakeet");
  testkit::FastConformerFixtureDims own;
  own.n_layers = 1;
  own.d_model = 24;
  own.n_heads = 2;
  own.d_ff = 48;
  own.conv_kernel = 3;
  own.channels = 4;
  own.pre_encode_width = 4 * 80 / 8;
  uint64_t seed = 500;
  for (const testkit::FixtureTensor& t : testkit::fastconformer_fixture_tensors(own))
    f.add_seeded_tensor(t.name, t.type, t.ne, seed++, 0.2f);
  SortformerFixtureSpec prefixed = net;
  prefixed.prefix = kPrefix;
  fixture::add_sortformer_network(f, prefixed);
  return f;
}

// The host's load of the embedded network: its weights, their data and the folded batch norms.
struct HostModel {
  explicit HostModel(const testkit::GgufFixture& f) : file(f) {
    load_backend_modules();
    ModelFile header;
    status = read_model_header(header, file.path().c_str());
    if (status != ZELCOR_OK) return;
    WeightLoadSteps steps;
    steps.bind = [&](ggml_context* ctx) { return load_embedded_sortformer(header.gguf, ctx, kPrefix, model.net); };
    zelcor_model_load_params params;
    zelcor_model_load_params_init(&params);
    params.backend = ZELCOR_BACKEND_CPU;
    status = load_model_weights(header, &params, "host", steps, model, &model.weights_ctx, &model.weights_buffer);
    if (status != ZELCOR_OK) return;
    status = fold_sortformer_batch_norms(model.net, model.backend, &model.bn_ctx, &model.bn_buffer);
    session.model = &model;
    session.n_threads = 1;
  }

  testkit::FixtureFile file;
  SortformerModel model;
  SortformerSession session;
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
};

TEST(EmbeddedSortformer, BindsTheStandAloneNetworksTensors) {
  const SortformerFixtureSpec spec;
  HostModel host(host_file(spec));
  ASSERT_EQ(host.status, ZELCOR_OK);
  EXPECT_EQ(host.model.net.encoder.name_prefix, kPrefix);
  EXPECT_STREQ(ggml_get_name(host.model.net.head.spk_b), "sortformer.diar.spk_head.bias");
  const LoadedSortformer alone(spec);
  ASSERT_EQ(alone.status(), ZELCOR_OK);

  constexpr int32_t kFrames = 40;
  const std::vector<float> mel = testkit::seeded_values(11, 80 * kFrames, 2.0f);
  std::vector<float> embedded, standalone;
  ASSERT_EQ(reference_forward(host.session, host.model, mel, kFrames, embedded), ZELCOR_OK);
  ASSERT_EQ(reference_forward(alone.session(), alone.model(), mel, kFrames, standalone), ZELCOR_OK);
  ASSERT_EQ(embedded.size(), 4u * 5u);
  EXPECT_EQ(embedded, standalone);
}

TEST(EmbeddedSortformer, RefusalsNameThePrefixedTensor) {
  struct Case {
    SortformerFixtureSpec spec;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{}, "sortformer: missing tensor \"sortformer.enc.blocks.3.attn.pos_bias_v\""});
  cases.back().spec.enc_n_layers = 4;
  cases.back().spec.omit.insert("sortformer.enc.blocks.3.attn.pos_bias_v");
  cases.push_back({{}, "sortformer: missing tensor \"sortformer.tf.blocks.1.attn.k.weight\""});
  cases.back().spec.omit.insert("sortformer.tf.blocks.1.attn.k.weight");
  cases.push_back({{}, "sortformer: required KV \"stt.sortformer.max_speakers\" missing or wrong type"});
  cases.back().spec.omit.insert("stt.sortformer.max_speakers");
  for (const Case& c : cases) {
    LogCapture log;
    HostModel host(host_file(c.spec));
    EXPECT_EQ(host.status, ZELCOR_ERR_GGUF_LOAD) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
}

TEST(EmbeddedSortformer, RefusesMissingContexts) {
  testkit::FixtureFile file(host_file({}));
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  SortformerNet net;
  EXPECT_EQ(load_embedded_sortformer(header.gguf, nullptr, kPrefix, net), ZELCOR_ERR_INVALID_ARGUMENT);
  ggml_init_params params{ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  EXPECT_EQ(load_embedded_sortformer(nullptr, ctx, kPrefix, net), ZELCOR_ERR_INVALID_ARGUMENT);
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor::sortformer::test
