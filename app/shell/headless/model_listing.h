#pragma once

#include <string>
#include <vector>

#include "catalog/model_info.h"

namespace quorvel::shell::headless {

// The text listing: a heading, then per model a check mark when installed, the id padded to the
// longest id (in bytes), the name and "  [recommended]" for recommended models.
std::string format_model_listing(const std::vector<catalog::ModelInfo>& models);

// The whole list as one JSON array of model records with two-space indentation, and a line end.
std::string format_model_listing_json(const std::vector<catalog::ModelInfo>& models);

}  // namespace quorvel::shell::headless
