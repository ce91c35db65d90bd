#include "orvana_commands/orvana_commands.h"

#include "orvana_commands/provider_checks.h"
#include "orvana_commands/status_commands.h"

namespace quorvel::orvana_commands {

void register_orvana_commands(core::CommandRegistry& registry) {
  register_status_commands(registry);
  register_provider_check_commands(registry);
}

}  // namespace quorvel::orvana_commands
