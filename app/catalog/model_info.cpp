#include "catalog/model_info.h"

#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::catalog {

namespace json = core::json;

std::string_view engine_type_name(EngineType type) {
  switch (type) {
    case EngineType::ZelcorEngine:
      return "ZelcorEngine";
    case EngineType::Parakeet:
      return "Parakeet";
    case EngineType::Moonshine:
      return "Moonshine";
    case EngineType::MoonshineStreaming:
      return "MoonshineStreaming";
    case EngineType::SenseVoice:
      return "SenseVoice";
    case EngineType::GigaAM:
      return "GigaAM";
    case EngineType::Canary:
      return "Canary";
    case EngineType::Cohere:
      return "Cohere";
  }
  return "ZelcorEngine";
}

json::Json to_json(const ModelSource& source) {
  if (const auto* url = std::get_if<UrlSource>(&source)) {
    json::Json fields = json::Json::object();
    fields["url"] = url->url;
    fields["sha256"] = url->sha256 ? json::Json(*url->sha256) : json::Json(nullptr);
    return json::Json{{"Url", std::move(fields)}};
  }
  if (const auto* hub = std::get_if<HuggingFaceSource>(&source)) {
    json::Json fields = json::Json::object();
    fields["repo_id"] = hub->repo_id;
    fields["revision"] = hub->revision;
    return json::Json{{"HuggingFace", std::move(fields)}};
  }
  return "Local";
}

json::Json to_json(const ModelInfo& model) {
  json::Json out = json::Json::object();
  out["id"] = model.id;
  out["name"] = model.name;
  out["description"] = model.description;
  out["filename"] = model.filename;
  out["source"] = to_json(model.source);
  out["size_mb"] = model.size_mb;
  out["is_downloaded"] = model.is_downloaded;
  out["is_downloading"] = model.is_downloading;
  out["partial_size"] = model.partial_size;
  out["is_directory"] = model.is_directory;
  out["engine_type"] = std::string(engine_type_name(model.engine_type));
  out["accuracy_score"] = json::f32(model.accuracy_score);
  out["speed_score"] = json::f32(model.speed_score);
  out["supports_translation"] = model.supports_translation;
  out["is_recommended"] = model.is_recommended;
  out["supported_languages"] = model.supported_languages;
  out["supports_language_selection"] = model.supports_language_selection;
  out["is_custom"] = model.is_custom;
  out["supports_streaming"] = model.supports_streaming;
  out["supports_language_detection"] = model.supports_language_detection;
  return out;
}

json::Json models_to_json(const std::vector<ModelInfo>& models) {
  json::Json out = json::Json::array();
  for (const ModelInfo& model : models) out.push_back(to_json(model));
  return out;
}

json::Json to_json(const std::optional<ModelInfo>& model) {
  return model ? to_json(*model) : json::Json(nullptr);
}

}  // namespace quorvel::catalog
