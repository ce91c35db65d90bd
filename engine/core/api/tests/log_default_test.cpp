#include <ggml.h>
#include <gtest/gtest.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace {

// This binary never calls zelcor_log_set.
TEST(LogDefaultTest, MessagesGoToStandardErrorUntilACallbackIsSet) {
  ::testing::internal::CaptureStderr();
  zelcor::log_printf(ZELCOR_LOG_WARN, "model: %s", "warning");
  zelcor::log_to_callback_only(ZELCOR_LOG_DEBUG, "callback only");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "model: warning\n");
}

}  // namespace
