import type { ModelInfo } from "../bindings";

/** A downloadable catalogue model; `changes` override any field. */
export function model(id: string, changes: Partial<ModelInfo> = {}): ModelInfo {
  return {
    id,
    name: `Model ${id}`,
    description: `About ${id}`,
    filename: `${id}.gguf`,
    source: { HuggingFace: { repo_id: `org/${id}`, revision: "main" } },
    size_mb: 100,
    is_downloaded: false,
    is_downloading: false,
    partial_size: 0,
    is_directory: false,
    engine_type: "ZelcorEngine",
    accuracy_score: 0.5,
    speed_score: 0.5,
    supports_translation: false,
    is_recommended: false,
    supported_languages: ["en"],
    supports_language_selection: false,
    is_custom: false,
    supports_streaming: false,
    supports_language_detection: false,
    ...changes,
  };
}
