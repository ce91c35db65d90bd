#include "apple_intelligence/apple_intelligence.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kUnavailable[] = "Apple Intelligence is not available in this build (SDK requirement not met).";

}  // namespace

extern "C" {

int32_t is_apple_intelligence_available(void) { return 0; }

AppleLLMResponse* process_text_with_system_prompt_apple(const char*, const char*, int32_t) {
  auto* response = static_cast<AppleLLMResponse*>(std::malloc(sizeof(AppleLLMResponse)));
  if (response == nullptr) return nullptr;
  auto* error = static_cast<char*>(std::malloc(sizeof kUnavailable));
  if (error == nullptr) {
    std::free(response);
    return nullptr;
  }
  std::memcpy(error, kUnavailable, sizeof kUnavailable);
  response->response = nullptr;
  response->success = 0;
  response->error = error;
  return response;
}

void free_apple_llm_response(AppleLLMResponse* response) {
  if (response == nullptr) return;
  std::free(response->response);
  std::free(response->error);
  std::free(response);
}

}  // extern "C"
