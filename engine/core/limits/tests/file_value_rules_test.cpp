#include "core/limits/file_value_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct RuleCase {
  const char* what;
  std::function<int()> check;
  const char* error;  // the error line, or nullptr when the value passes
};

TEST(FileValueRules, EachRuleRefusesWithTheKeyAndTheValueOrPassesSilently) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<int32_t> ids = {0, 5, 9};
  const std::vector<int32_t> bad_ids = {0, 10, -1};
  const std::vector<int32_t> negative_ids = {3, -2};
  const RuleCase cases[] = {
      {"id at the first row", [] { return require_id("arch", "stt.x.bos", 0, 10); }, nullptr},
      {"id at the last row", [] { return require_id("arch", "stt.x.bos", 9, 10); }, nullptr},
      {"id one past the table", [] { return require_id("arch", "stt.x.bos", 10, 10); },
       "arch: stt.x.bos=10 is outside the table of 10 rows"},
      {"negative id", [] { return require_id("arch", "stt.x.bos", -1, 10); },
       "arch: stt.x.bos=-1 is outside the table of 10 rows"},
      {"id of an empty table", [] { return require_id("arch", "k", 0, 0); },
       "arch: k=0 is outside the table of 0 rows"},
      {"ids within", [&] { return require_ids("arch", "stt.x.prefix", ids, 10); }, nullptr},
      {"empty id list", [] { return require_ids("arch", "stt.x.prefix", {}, 0); }, nullptr},
      {"first id past the table", [&] { return require_ids("arch", "stt.x.prefix", bad_ids, 10); },
       "arch: stt.x.prefix[1]=10 is outside the table of 10 rows"},
      {"negative list id", [&] { return require_ids("arch", "stt.x.prefix", negative_ids, 10); },
       "arch: stt.x.prefix[1]=-2 is outside the table of 10 rows"},
      {"width 1", [] { return require_width("arch", "stt.x.d_model", 1); }, nullptr},
      {"width at the cap", [] { return require_width("arch", "stt.x.d_model", kMaxModelWidth); }, nullptr},
      {"width 0", [] { return require_width("arch", "stt.x.d_model", 0); },
       "arch: stt.x.d_model=0 is not within 1..1048576"},
      {"width past the cap", [] { return require_width("arch", "stt.x.d_model", kMaxModelWidth + 1); },
       "arch: stt.x.d_model=1048577 is not within 1..1048576"},
      {"width past a given cap", [] { return require_width("arch", "stt.x.kernel", 65, 64); },
       "arch: stt.x.kernel=65 is not within 1..64"},
      {"even head", [] { return require_even("arch", "stt.x.head_dim", 64); }, nullptr},
      {"odd head", [] { return require_even("arch", "stt.x.head_dim", 9); },
       "arch: stt.x.head_dim=9 is odd; rotated heads need an even width"},
      {"layers within", [] { return require_layers("arch", "stt.x.n_layers", kMaxModelLayers); }, nullptr},
      {"no layers", [] { return require_layers("arch", "stt.x.n_layers", 0); },
       "arch: stt.x.n_layers=0 is not within 1..80"},
      {"no layers where none may be", [] { return require_layers("arch", "stt.x.n_layers", 0, 0); }, nullptr},
      {"too many layers", [] { return require_layers("arch", "stt.x.n_layers", 81); },
       "arch: stt.x.n_layers=81 is not within 1..80"},
      {"epsilon", [] { return require_positive_finite("arch", "stt.x.eps", 1e-6f); }, nullptr},
      {"zero epsilon", [] { return require_positive_finite("arch", "stt.x.eps", 0.0f); },
       "arch: stt.x.eps=0 is not a finite number above zero"},
      {"negative epsilon", [] { return require_positive_finite("arch", "stt.x.eps", -1.0f); },
       "arch: stt.x.eps=-1 is not a finite number above zero"},
      {"NaN epsilon", [&] { return require_positive_finite("arch", "stt.x.eps", nan); },
       "arch: stt.x.eps=nan is not a finite number above zero"},
      {"infinite epsilon", [&] { return require_positive_finite("arch", "stt.x.eps", inf); },
       "arch: stt.x.eps=inf is not a finite number above zero"},
      {"finite negative", [] { return require_finite("arch", "stt.x.f_min", -3.5f); }, nullptr},
      {"infinite", [&] { return require_finite("arch", "stt.x.f_min", -inf); },
       "arch: stt.x.f_min=-inf is not a finite number"},
      {"at the cap", [] { return require_at_most("arch", "stt.x.ctx", 4096, 4096, "the position table"); },
       nullptr},
      {"past the cap", [] { return require_at_most("arch", "stt.x.ctx", 4097, 4096, "the position table"); },
       "arch: stt.x.ctx=4097 is more than the position table (4096)"},
      {"run bytes at the floor",
       [] {
         return require_run_bytes_within_file("arch", "stt.x.ctx", 2048, "a block", {2048, 2048, 4}, 0);
       },
       nullptr},
      {"run bytes past the floor",
       [] {
         return require_run_bytes_within_file("arch", "stt.x.ctx", 2048, "a block", {2048, 2049, 4}, 0);
       },
       "arch: stt.x.ctx=2048 makes a block of 16785408 bytes, more than the 0 bytes of the file's tensors "
       "and "
       "16777216 allow"},
      {"run bytes within the file's tensors",
       [] {
         return require_run_bytes_within_file("arch", "stt.x.ctx", 2048, "a block", {2048, 2049, 4}, 8192);
       },
       nullptr},
      {"run bytes that overflow",
       [] {
         return require_run_bytes_within_file("arch", "stt.x.ctx", 1, "a block",
                                              {int64_t{1} << 40, int64_t{1} << 40}, int64_t{1} << 62);
       },
       "arch: stt.x.ctx=1 makes a block of more bytes than 64 bits count, more than the 4611686018427387904 "
       "bytes "
       "of the file's tensors and 16777216 allow"},
      {"run bytes of a negative term",
       [] {
         return require_run_bytes_within_file("arch", "stt.x.ctx", -1, "a block", {-1, 4}, 0);
       },
       "arch: stt.x.ctx=-1 makes a block of a negative size, more than the 0 bytes of the file's tensors and "
       "16777216 allow"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::LogCapture log;
    const int status = c.check();
    if (c.error == nullptr) {
      EXPECT_EQ(status, ZELCOR_OK);
      EXPECT_THAT(log.lines(), IsEmpty());
    } else {
      EXPECT_EQ(status, ZELCOR_ERR_GGUF_LOAD);
      EXPECT_THAT(log.lines(), ElementsAre(c.error));
    }
  }
}

TEST(FileValueRules, AProductIsStoredWhenItFitsTheCapAndRefusedWhenItOverflows) {
  testkit::LogCapture log;
  int64_t out = -1;
  EXPECT_EQ(require_product_at_most("arch", "the cache", {4096, 8, 64}, int64_t{1} << 21, out), ZELCOR_OK);
  EXPECT_EQ(out, 4096 * 8 * 64);
  EXPECT_EQ(require_product_at_most("arch", "the cache", {4096, 8, 65}, int64_t{1} << 21, out),
            ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(require_product_at_most("arch", "the cache", {int64_t{1} << 40, int64_t{1} << 40}, 1000, out),
            ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(require_product_at_most("arch", "the cache", {-3, 2}, 1000, out), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(out, 4096 * 8 * 64);
  EXPECT_THAT(log.lines(), ElementsAre("arch: the cache (4096 x 8 x 65) is more than 2097152",
                                       "arch: the cache (1099511627776 x 1099511627776) is more than 1000",
                                       "arch: the cache (-3 x 2) is more than 1000"));
}

}  // namespace
}  // namespace zelcor
