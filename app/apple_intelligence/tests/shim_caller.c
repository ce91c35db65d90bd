#include "shim_caller.h"

#include <string.h>

#include "apple_intelligence/apple_intelligence.h"

void observe_shim(ShimObservation* out) {
  memset(out, 0, sizeof *out);
  out->available = is_apple_intelligence_available();
  AppleLLMResponse* first = process_text_with_system_prompt_apple("Clean this up.", "hello world", 256);
  AppleLLMResponse* second = process_text_with_system_prompt_apple("Clean this up.", "hello world", 256);
  if (first == NULL || second == NULL) return;
  out->responses_null = first->response == NULL && second->response == NULL;
  out->success = first->success | second->success;
  strncpy(out->first_error, first->error, sizeof out->first_error - 1);
  out->distinct = first != second && first->error != second->error;
  free_apple_llm_response(first);
  out->second_intact = strcmp(second->error, out->first_error) == 0;
  free_apple_llm_response(second);
  free_apple_llm_response(NULL);
}
