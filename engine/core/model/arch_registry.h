#pragma once

#include <span>
#include <string_view>

#include "core/model/arch_ops.h"

// The architectures the loader can hand a file to: the library's built-in table
// (models/models.h) and the records registered at run time (test architectures). The known
// architecture names keep a fixed search order whatever order their records register in; records
// of other names are searched after them, in registration order.
namespace zelcor {

// The known architecture names in search order.
std::span<const char* const> known_architecture_names();

// Registers an operation record. Refused (false) for a NULL record or name, or a name that is
// already registered or built in.
bool register_architecture(const arch_ops* ops);

// Removes a registered record; unknown records are ignored.
void unregister_architecture(const arch_ops* ops);

// The record whose name equals `name` exactly, or NULL.
const arch_ops* find_architecture(std::string_view name);

// Registers an architecture for the lifetime of the object (a test architecture).
class ArchRegistration {
 public:
  explicit ArchRegistration(const arch_ops* ops);
  ~ArchRegistration();
  ArchRegistration(const ArchRegistration&) = delete;
  ArchRegistration& operator=(const ArchRegistration&) = delete;

  bool registered() const { return registered_; }

 private:
  const arch_ops* ops_;
  bool registered_;
};

// The loader of legacy Whisper files, which the Whisper architecture installs.
using LegacyWhisperLoader = int (*)(const char* path, const zelcor_model_load_params* params, zelcor_model** out);
void set_legacy_whisper_loader(LegacyWhisperLoader loader);
LegacyWhisperLoader legacy_whisper_loader();

}  // namespace zelcor
