#include "bindings/exported_types.h"

#include <map>
#include <stdexcept>
#include <string>

#include "bindings/settings_types.h"

namespace quorvel::bindings {

namespace {

// Doc texts below are written without the space that begins each stored line.
struct FieldSpec {
  std::string_view name;
  std::string_view type;
  std::string_view doc = {};
  bool optional = false;
};

struct VariantSpec {
  std::string_view name;
  std::string_view doc = {};
  std::optional<std::vector<FieldSpec>> fields = std::nullopt;
};

struct TypeSpec {
  int line;
  std::string_view name;
  std::string_view doc;
  std::optional<std::vector<FieldSpec>> fields;  // a record
  std::vector<VariantSpec> variants;           // an enumeration otherwise
  std::optional<std::string_view> tag = std::nullopt;
};

TypeSpec record(int line, std::string_view name, std::string_view doc, std::vector<FieldSpec> fields) {
  return TypeSpec{line, name, doc, std::move(fields), {}};
}
TypeSpec enumeration(int line, std::string_view name, std::string_view doc, std::vector<VariantSpec> variants,
                     std::optional<std::string_view> tag = std::nullopt) {
  return TypeSpec{line, name, doc, std::nullopt, std::move(variants), tag};
}

const std::vector<TypeSpec>& type_specs() {
  static const std::vector<TypeSpec> specs = {
      // Shortcuts and input.
      record(__LINE__, "BindingResponse", "",
             {{"success", "bool"}, {"binding", "nullable ShortcutBinding"}, {"error", "nullable string"}}),
      record(__LINE__, "ShortcutClash",
             "A binding whose shortcut the desktop or another program already holds, or that the desktop took\n "
             "without keys",
             {{"binding_id", "string"},
              {"shortcut", "string", "The refused hotkey text"},
              {"reason", "string"},
              {"kind", "string", "\"refused\", or \"keys_left_to_desktop\": the person binds the keys in the desktop"},
              {"desktop_entry", "string", "The binding's entry in the desktop's shortcut settings (keys_left_to_desktop)"},
              {"command", "string", "The command a key bound in the desktop's keyboard settings can run instead"}}),
      record(__LINE__, "ImplementationChangeResult", "Result of changing keyboard implementation",
             {{"success", "bool"},
              {"reset_bindings", "list of string", "List of binding IDs that were reset to defaults due to incompatibility"}}),
      record(__LINE__, "SecureInputStatus", "",
             {{"enabled", "bool", "Secure input is currently enabled (live check)"},
              {"sustained", "bool",
               "Enabled continuously long enough to be considered stuck (not just a\n password field gaining momentary "
               "focus)"},
              {"culprit_pid", "nullable int32"},
              {"culprit_name", "nullable string"},
              {"fallback_active", "bool", "Carbon fallback registrations are currently active"},
              {"covered_bindings", "list of string", "Binding ids shadow-registered with identical semantics"},
              {"degraded_bindings", "list of string",
               "Side-specific binding ids widened to match either side while shadowed"},
              {"uncovered_bindings", "list of string",
               "Binding ids that cannot fire at all (e.g. fn+key, registration failure)"},
              {"recorder_blocked", "bool",
               "The user tried to record a shortcut while secure input was active.\n Treated as user impact even when "
               "every binding is covered, so the\n warning banner appears and explains why recording refused."}}),
      record(__LINE__, "KeyboardDiagnosticReport", "",
             {{"secure_input_enabled", "bool"},
              {"culprit_pid", "nullable int32"},
              {"culprit_name", "nullable string"},
              {"key_down", "uint32", "Counts only \u2014 key identity is deliberately never captured."},
              {"key_up", "uint32"},
              {"flags_changed", "uint32"},
              {"mouse", "uint32"},
              {"duration_ms", "uint32"}}),
      // History.
      record(__LINE__, "HistoryEntry", "",
             {{"id", "int64"},
              {"file_name", "string"},
              {"timestamp", "int64"},
              {"saved", "bool"},
              {"title", "string"},
              {"transcription_text", "string"},
              {"post_processed_text", "nullable string"},
              {"post_process_prompt", "nullable string"},
              {"post_process_requested", "bool"}}),
      record(__LINE__, "PaginatedHistory", "", {{"entries", "list of HistoryEntry"}, {"has_more", "bool"}}),
      enumeration(__LINE__, "HistoryUpdatePayload", "",
                  {{"added", "", std::vector<FieldSpec>{{"entry", "HistoryEntry"}}},
                   {"updated", "", std::vector<FieldSpec>{{"entry", "HistoryEntry"}}},
                   {"deleted", "", std::vector<FieldSpec>{{"id", "int64"}}},
                   {"toggled", "", std::vector<FieldSpec>{{"id", "int64"}}}},
                  "action"),
      // Models and engine.
      record(__LINE__, "ModelInfo", "",
             {{"id", "string"},
              {"name", "string"},
              {"description", "string"},
              {"filename", "string"},
              {"source", "ModelSource"},
              {"size_mb", "uint64"},
              {"is_downloaded", "bool"},
              {"is_downloading", "bool"},
              {"partial_size", "uint64"},
              {"is_directory", "bool"},
              {"engine_type", "EngineType"},
              {"accuracy_score", "float32"},
              {"speed_score", "float32"},
              {"supports_translation", "bool"},
              {"is_recommended", "bool"},
              {"supported_languages", "list of string"},
              {"supports_language_selection", "bool"},
              {"is_custom", "bool"},
              {"supports_streaming", "bool"},
              {"supports_language_detection", "bool"}}),
      enumeration(__LINE__, "ModelSource",
                  "Where a model comes from and how Kestrin obtains it \u2014 the routing discriminant\n for "
                  "downloading and on-disk resolution.",
                  {{"Url", "",
                    std::vector<FieldSpec>{
                        {"url", "string"},
                        {"sha256", "nullable string", "Expected SHA-256 for integrity verification; `None` skips it."}}},
                   {"HuggingFace", "", std::vector<FieldSpec>{{"repo_id", "string"}, {"revision", "string"}}},
                   {"Local",
                    "Already present on disk \u2014 a user-provided custom model, or one discovered\n in a shared "
                    "cache. Nothing to download."}}),
      enumeration(__LINE__, "EngineType", "",
                  {{"ZelcorEngine",
                    "Any GGML/GGUF model loaded through zelcor-engine (Whisper, Parakeet,\n Voxtral, Qwen3-ASR, "
                    "Nemotron, \u2026). The architecture is auto-detected from\n the file, so this one variant covers "
                    "the whole zelcor-engine family."},
                   {"Parakeet"},
                   {"Moonshine"},
                   {"MoonshineStreaming"},
                   {"SenseVoice"},
                   {"GigaAM"},
                   {"Canary"},
                   {"Cohere"}}),
      record(__LINE__, "ModelLoadStatus", "", {{"is_loaded", "bool"}, {"current_model", "nullable string"}}),
      record(__LINE__, "GpuDeviceOption", "", {{"id", "string"}, {"name", "string"}, {"total_vram_mb", "size"}}),
      // The first key is the one the accelerator listing writes.
      record(__LINE__, "AvailableAccelerators", "",
             {{"transcribe", "list of string"}, {"ort", "list of string"}, {"gpu_devices", "list of GpuDeviceOption"}}),
      // Audio.
      record(__LINE__, "AudioDevice", "", {{"index", "string"}, {"name", "string"}, {"is_default", "bool"}}),
      record(__LINE__, "CustomSounds", "", {{"start", "bool"}, {"stop", "bool"}}),
      enumeration(__LINE__, "PermissionAccess", "", {{"allowed"}, {"denied"}, {"unknown"}}),
      record(__LINE__, "WindowsMicrophonePermissionStatus", "",
             {{"supported", "bool"},
              {"overall_access", "PermissionAccess"},
              {"device_access", "PermissionAccess"},
              {"app_access", "PermissionAccess"},
              {"desktop_app_access", "PermissionAccess"}}),
      // Dictation, providers and clean-up.
      enumeration(__LINE__, "LlmApiStyle", "", {{"open_ai_compatible"}, {"anthropic"}}),
      record(__LINE__, "LlmProviderPreset", "A selectable cleanup provider.",
             {{"id", "string"},
              {"label", "string"},
              {"base_url", "string"},
              {"api_style", "LlmApiStyle"},
              {"default_model", "string"},
              {"reasoning_effort", "nullable string",
               "`reasoning_effort` to send (OpenAI-compatible reasoning models), if any."},
              {"supports_temperature", "bool", "Whether the endpoint accepts `temperature: 0`."},
              {"env_var", "nullable string", "Conventional env var that overrides the stored key (dev/tests)."},
              {"base_url_editable", "bool"}}),
      record(__LINE__, "OrvanaStatus", "",
             {{"speech_provider", "SpeechProviderId"},
              {"speech_key_set", "bool"},
              {"cleanup_enabled", "bool"},
              {"cleanup_mode", "CleanupMode"},
              {"llm_provider_id", "string"},
              {"llm_model", "string"},
              {"llm_key_set", "bool"},
              {"llm_presets", "list of LlmProviderPreset"},
              {"metrics_file", "nullable string"},
              {"privacy_notice_version", "uint32",
               "Current data-notice version; consent is required when the accepted\n version "
               "(settings.privacy_consent_version) is lower."},
              {"groq_fallback_available", "bool", "Recordings may go to Groq Whisper when the primary engine fails."},
              {"signed_in", "bool", "Signed in to Quorvel Cloud on this computer."},
              {"keychain_unavailable", "nullable string",
               "Why no API key can be read or stored (no Secret Service answers), or null."}}),
      record(__LINE__, "ProviderTestResult", "", {{"ok", "bool"}, {"latency_ms", "uint64"}, {"detail", "string"}}),
      record(__LINE__, "CleanupPreview", "",
             {{"text", "string"},
              {"latency_ms", "uint64"},
              {"fallback", "nullable string"},
              {"missing_code_tokens", "list of string"}}),
      // Cloud account.
      record(__LINE__, "AccountStatus", "Plan and usage as the server reports them (`GET /v1/me`).",
             {{"email", "string"},
              {"plan", "string", "free | pro"},
              {"trial", "TrialUsage"},
              {"pro", "nullable ProUsage"},
              {"hosted", "HostedAvailability"},
              {"devices", "DeviceSummary"},
              {"limits", "PlanLimits"},
              {"payments_enabled", "bool"}}),
      record(__LINE__, "TrialUsage", "",
             {{"status", "string", "not_claimed | granted | pending | held | denied"},
              {"granted_ms", "uint64"},
              {"used_ms", "uint64"},
              {"remaining_ms", "uint64"},
              {"release_at", "nullable uint64"}}),
      record(__LINE__, "ProUsage", "",
             {{"interval", "string"},
              {"status", "string"},
              {"cancel_at_period_end", "bool"},
              {"period_start", "uint64"},
              {"resets_at", "uint64"},
              {"granted_ms", "uint64"},
              {"used_ms", "uint64"},
              {"remaining_ms", "uint64"}}),
      record(__LINE__, "HostedAvailability", "",
             {{"available", "bool"},
              {"reason", "nullable string", "Server reason code when not available (e.g. trial_exhausted)."}}),
      record(__LINE__, "DeviceSummary", "", {{"max", "uint32"}, {"used", "uint32"}, {"list", "list of DeviceInfo"}}),
      record(__LINE__, "DeviceInfo", "", {{"id", "string"}, {"name", "nullable string"}, {"current", "bool"}}),
      record(__LINE__, "PlanLimits", "", {{"max_dictation_seconds", "uint32"}}),
      record(__LINE__, "SignInStarted", "", {{"user_code", "string"}, {"verification_url", "string"}}),
      enumeration(__LINE__, "AccountPage", "",
                  {{"claim", "Claim the one-time free minutes (needs the website's verification)."},
                   {"pricing"},
                   {"account"}}),
      enumeration(__LINE__, "LegalDocument", "", {{"third_party_notices"}, {"privacy"}, {"terms"}}),
      // Metrics and dashboard.
      record(__LINE__, "SessionMetrics", "",
             {{"id", "uint64"},
              {"started_unix_ms", "int64", "Unix epoch milliseconds when the hotkey was pressed."},
              {"speech_provider", "string"},
              {"cleanup_mode", "string"},
              {"cleanup_provider", "nullable string"},
              {"audio_ms", "uint64", "Captured audio length."},
              {"press_to_recording_ms", "nullable uint64", "Hotkey press \u2192 microphone delivering samples."},
              {"press_to_first_text_ms", "nullable uint64",
               "Hotkey press \u2192 first recognized text (streaming providers only)."},
              {"release_to_transcript_ms", "nullable uint64", "Key release \u2192 final transcript available."},
              {"cleanup_ms", "nullable uint64", "Final transcript \u2192 cleaned text ready."},
              {"speculation", "string", "none / hit / miss"},
              {"speculation_head_start_ms", "nullable uint64"},
              {"insert_ms", "nullable uint64", "Cleaned text ready \u2192 paste chord sent."},
              {"release_to_insert_ms", "nullable uint64", "Key release \u2192 paste chord sent. The headline latency."},
              {"outcome", "string", "inserted / copied_fallback / empty / cancelled / error"},
              {"error_kind", "nullable string"},
              {"cleanup_fallback", "nullable string"},
              {"target_status", "nullable string"},
              {"target_app", "nullable string"},
              {"reconnects", "uint32"},
              {"transcript_chars", "size"},
              {"output_chars", "size"},
              {"missing_code_tokens", "size"}}),
      record(__LINE__, "Percentiles", "",
             {{"count", "size"}, {"p50", "nullable uint64"}, {"p95", "nullable uint64"}, {"max", "nullable uint64"}}),
      record(__LINE__, "LatencySummary", "",
             {{"sessions", "size"},
              {"inserted", "size"},
              {"failures", "size"},
              {"press_to_recording", "Percentiles"},
              {"press_to_first_text", "Percentiles"},
              {"release_to_transcript", "Percentiles"},
              {"cleanup", "Percentiles"},
              {"insert", "Percentiles"},
              {"release_to_insert", "Percentiles"},
              {"speculation_hits", "size"},
              {"speculation_misses", "size"}}),
      record(__LINE__, "Dashboard", "",
             {{"days", "list of DayUsage", "Oldest first, ending today."}, {"last", "nullable LastDictation"}}),
      record(__LINE__, "DayUsage", "",
             {{"date", "string", "Local date, \"YYYY-MM-DD\"."}, {"dictations", "uint32"}, {"chars", "uint64"}}),
      record(__LINE__, "LastDictation", "",
             {{"said", "string", "What was recognized."},
              {"inserted", "string", "What was inserted (the cleaned text when cleanup ran)."},
              {"at", "int64", "Unix seconds."}}),
      // Live streaming (typed events).
      record(__LINE__, "StreamTextEvent",
             "Live transcription snapshot emitted to the overlay during a streaming run.\n `committed` is the "
             "append-only, flicker-free prefix; `tentative` is the\n volatile suffix the model may still rewrite.",
             {{"committed", "string"}, {"tentative", "string"}}),
      enumeration(__LINE__, "StreamPhase", "Phase of the streaming overlay card, emitted to drive its UI state.",
                  {{"listening",
                    "Receiving audio and live text, or waiting for the stream to begin. The core never\n emits it: "
                    "the overlay starts in it."},
                   {"working", "Finalizing or post-processing \u2014 show a spinner."}}),
      enumeration(__LINE__, "StreamWorkKind", "Semantic kind of \"working\" phase, used to localize the spinner label.",
                  {{"transcribing"}, {"polishing"}}),
      record(__LINE__, "StreamPhaseEvent", "Emitted to switch the streaming overlay to a working spinner.",
             {{"phase", "StreamPhase"},
              {"kind", "nullable StreamWorkKind", "Present only when `phase` is `Working`.", true}}),
  };
  return specs;
}

const TypeSpec* find_spec(std::string_view name) {
  for (const TypeSpec& spec : type_specs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::vector<FieldDescription> describe_fields(const std::vector<FieldSpec>& fields, TypeRegistry& types) {
  std::vector<FieldDescription> out;
  for (const FieldSpec& field : fields) {
    out.push_back({std::string(field.name), stored_doc(field.doc), describe_type(field.type, types), field.optional});
  }
  return out;
}

NamedType build_spec(const TypeSpec& spec, TypeRegistry& types) {
  NamedType type;
  type.id = type_id(spec.name);
  type.doc = stored_doc(spec.doc);
  type.place = {"app/bindings/exported_types.cpp", spec.line, 7};
  if (spec.fields) {
    type.definition = RecordDefinition{describe_fields(*spec.fields, types)};
    return type;
  }
  EnumDefinition definition;
  if (spec.tag) definition.tag = std::string(*spec.tag);
  for (const VariantSpec& variant : spec.variants) {
    VariantDescription described{std::string(variant.name), stored_doc(variant.doc), std::nullopt};
    if (variant.fields) described.fields = describe_fields(*variant.fields, types);
    definition.variants.push_back(std::move(described));
  }
  type.definition = std::move(definition);
  return type;
}

}  // namespace

std::string stored_doc(std::string_view text) {
  // Continuation lines are written with their leading space already.
  return text.empty() ? std::string() : " " + std::string(text);
}

TypeId type_id(std::string_view name) {
  // FNV-1a of the declaring module and the name: fixed per declared type.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : std::string("quorvel::bindings::") + std::string(name)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return TypeId{std::string(name), hash};
}

bool is_exported_type(std::string_view name) { return find_spec(name) || is_settings_type(name); }

TypeExpr describe_type(const commands::TypeNotation& type, TypeRegistry& types) {
  using K = commands::TypeNotation::Kind;
  TypeExpr expr;
  switch (type.kind) {
    case K::Unit:
      expr.kind = TypeExpr::Kind::Unit;
      return expr;
    case K::Primitive:
      expr.kind = TypeExpr::Kind::Primitive;
      expr.primitive = type.primitive;
      return expr;
    case K::Nullable:
    case K::List:
    case K::Map:
      expr.kind = type.kind == K::Nullable ? TypeExpr::Kind::Nullable
                  : type.kind == K::List   ? TypeExpr::Kind::List
                                           : TypeExpr::Kind::Map;
      for (const auto& inner : type.inner) expr.inner.push_back(describe_type(inner, types));
      return expr;
    case K::Named:
      break;
  }
  if (const TypeSpec* spec = find_spec(type.name)) {
    return types.reference(type_id(spec->name), [spec](TypeRegistry& r) { return build_spec(*spec, r); });
  }
  if (is_settings_type(type.name)) {
    return types.reference(type_id(type.name), [name = type.name](TypeRegistry& r) { return build_settings_type(name, r); });
  }
  throw std::invalid_argument("no exported type named " + type.name);
}

TypeExpr describe_type(std::string_view notation, TypeRegistry& types) {
  return describe_type(commands::parse_type_notation(notation), types);
}

}  // namespace quorvel::bindings
