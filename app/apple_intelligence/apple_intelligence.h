#pragma once

/* The on-device language model as the rest of the program sees it, through three functions with
 * C linkage. No on-device model exists on this platform: the availability is 0 and every request
 * is answered with an error record.
 *
 *   if (is_apple_intelligence_available() == 1) { ... }      // never on this platform
 *   AppleLLMResponse* r = process_text_with_system_prompt_apple(prompt, text, 512);
 *   puts(r->error);   // "Apple Intelligence is not available in this build (SDK requirement not met)."
 *   free_apple_llm_response(r);
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Owned by the record: both texts are separately allocated with malloc and freed with it. */
typedef struct AppleLLMResponse {
  char* response; /* the answer, or NULL on failure */
  int32_t success; /* 0 on failure */
  char* error;     /* the failure's text, or NULL on success */
} AppleLLMResponse;

/* 1 when the model can be used; any other value means it cannot. Always 0 here. */
int32_t is_apple_intelligence_available(void);

/* A new record for every call, released with free_apple_llm_response exactly once; NULL only
 * when memory runs out. The arguments are not read. */
AppleLLMResponse* process_text_with_system_prompt_apple(const char* system_prompt, const char* text,
                                                        int32_t max_tokens);

/* Frees the record and its texts; NULL is accepted and does nothing. */
void free_apple_llm_response(AppleLLMResponse* response);

#ifdef __cplusplus
}
#endif
