#include "models/models.h"

#include "models/gigaam/gigaam_arch.h"

namespace zelcor {

std::span<const arch_ops* const> built_in_architectures() {
  static const arch_ops* const kArchitectures[] = {
      &gigaam::gigaam_ops(),
  };
  return kArchitectures;
}

}  // namespace zelcor
