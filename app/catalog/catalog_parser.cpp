#include "catalog/catalog.h"

#include "core/json_decode.h"
#include "core/json_value.h"

namespace quorvel::catalog {

namespace json = core::json;

namespace {

std::vector<std::string> read_strings(const json::Value& value) {
  std::vector<std::string> out;
  for (const json::Value& item : json::read_array(value)) out.push_back(json::read_string(item));
  return out;
}

template <typename T, typename Read>
std::optional<T> read_optional(const json::Value* value, Read read) {
  if (const json::Value* present = json::non_null(value)) return read(*present);
  return std::nullopt;
}

CatalogCaps read_caps(const json::Value& value) {
  json::StructReader r(value, "struct CatalogCaps", {"streaming", "translate", "lang_detect"});
  CatalogCaps caps;
  caps.streaming = json::read_bool(r.required("streaming"));
  caps.translate = json::read_bool(r.required("translate"));
  caps.lang_detect = json::read_bool(r.required("lang_detect"));
  return caps;
}

QuantFile read_file(const json::Value& value) {
  json::StructReader r(value, "struct QuantFile", {"filename", "quant", "size_bytes", "sha256"});
  QuantFile file;
  file.filename = json::read_string(r.required("filename"));
  file.quant = json::read_string(r.required("quant"));
  file.size_bytes = read_optional<std::uint64_t>(r.optional("size_bytes"), json::read_u64);
  file.sha256 = read_optional<std::string>(r.optional("sha256"), json::read_string);
  return file;
}

CatalogModel read_model(const json::Value& value) {
  json::StructReader r(
      value, "struct CatalogModel",
      {"id", "revision", "name", "description", "architecture", "languages", "capabilities", "speed_score",
       "accuracy_score", "files", "default_quant", "recommended", "recommended_rank"});
  CatalogModel model;
  model.id = json::read_string(r.required("id"));
  model.revision = read_optional<std::string>(r.optional("revision"), json::read_string);
  model.name = json::read_string(r.required("name"));
  model.description = json::read_string(r.required("description"));
  model.architecture = read_optional<std::string>(r.optional("architecture"), json::read_string);
  model.languages = read_strings(r.required("languages"));
  model.capabilities = read_caps(r.required("capabilities"));
  model.speed_score = read_optional<float>(r.optional("speed_score"), json::read_f32);
  model.accuracy_score = read_optional<float>(r.optional("accuracy_score"), json::read_f32);
  for (const json::Value& file : json::read_array(r.required("files")))
    model.files.push_back(read_file(file));
  model.default_quant = read_optional<std::string>(r.optional("default_quant"), json::read_string);
  if (const json::Value* recommended = r.optional("recommended"))
    model.recommended = json::read_bool(*recommended);
  model.recommended_rank = read_optional<std::uint32_t>(r.optional("recommended_rank"), json::read_u32);
  return model;
}

}  // namespace

ModelCatalog parse_catalog_text(std::string_view text) {
  // Keys that no record reads may repeat; StructReader rejects repeats of the keys it reads.
  const json::Value document = json::parse(text, json::ParseOptions{.reject_duplicate_keys = false});
  json::StructReader r(document, "struct ModelCatalog", {"mirrors", "models"});
  ModelCatalog catalog;
  if (const json::Value* mirrors = r.optional("mirrors")) catalog.mirrors = read_strings(*mirrors);
  for (const json::Value& model : json::read_array(r.required("models")))
    catalog.models.push_back(read_model(model));
  return catalog;
}

const QuantFile* default_file(const CatalogModel& model) {
  if (model.files.empty()) return nullptr;
  if (model.default_quant) {
    for (const QuantFile& file : model.files) {
      if (file.quant == *model.default_quant) return &file;
    }
  }
  return &model.files.front();
}

}  // namespace quorvel::catalog
