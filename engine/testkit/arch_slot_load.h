#pragma once

#include <string>

#include "zelcor.h"

struct zelcor_model;

namespace zelcor {
struct ModelFile;
}

// Loads a model file through an architecture's own load slot, past the registry, so that a test
// can watch what the slot does with its out pointer. Users link zelcor_objects.
namespace zelcor::testkit {

using ArchLoadSlot = int (*)(ModelFile* file, const zelcor_model_load_params* params, zelcor_model** out);

struct ArchSlotLoad {
  int modules_status = -1;  // of loading the backend modules
  int header_status = -1;   // of reading the file's header
  int status = -1;          // of the slot
  bool out_kept = true;     // a failed load left the out pointer as it was
};

// Reads the header of the file at `path` and loads it on the CPU through `load`; a model it makes
// is deleted.
ArchSlotLoad load_through_slot(ArchLoadSlot load, const std::string& path);

}  // namespace zelcor::testkit
