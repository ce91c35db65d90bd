#include "shell/headless/model_listing.h"

#include <algorithm>

#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::shell::headless {

std::string format_model_listing(const std::vector<catalog::ModelInfo>& models) {
  if (models.empty()) return "No models available.\n";
  std::size_t width = 0;
  for (const auto& model : models) width = std::max(width, model.id.size());
  std::string out = "Available models (\u2713 = installed):\n";
  for (const auto& model : models) {
    out += "  ";
    out += model.is_downloaded ? "\u2713" : " ";
    out += "  ";
    out += model.id;
    out.append(width - model.id.size(), ' ');
    out += "  ";
    out += model.name;
    if (model.is_recommended) out += "  [recommended]";
    out += '\n';
  }
  return out;
}

std::string format_model_listing_json(const std::vector<catalog::ModelInfo>& models) {
  return core::json::write_pretty(catalog::models_to_json(models)) + "\n";
}

}  // namespace quorvel::shell::headless
