#pragma once

/* What a C program sees of the on-device model's functions (shim_caller.c, compiled as C). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ShimObservation {
  int32_t available;
  int responses_null; /* both answers carry no response */
  int32_t success;    /* the two success fields, or-ed */
  char first_error[128];
  int distinct;               /* two records with two copies of the text */
  int second_intact;          /* the second text still reads the same after the first record is freed */
} ShimObservation;

/* Asks twice, frees the first answer, reads the second, frees it and frees NULL. */
void observe_shim(ShimObservation* out);

#ifdef __cplusplus
}
#endif
