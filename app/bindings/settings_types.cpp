#include "bindings/settings_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/exported_types.h"
#include "settings/app_settings.h"

namespace quorvel::bindings {

namespace {

using namespace quorvel::settings;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <typename T>
concept SettingsEnum = requires { EnumInfo<T>::type_name; };

// The catalogue notation of a field's C++ type.
template <typename T>
std::string notation_of() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, SecretMap>) return "SecretMap";
  else if constexpr (std::is_same_v<T, GpuDevice>) return "nullable string";
  else if constexpr (std::is_same_v<T, ShortcutBinding>) return "ShortcutBinding";
  else if constexpr (std::is_same_v<T, PostProcessProvider>) return "PostProcessProvider";
  else if constexpr (std::is_same_v<T, LLMPrompt>) return "LLMPrompt";
  else if constexpr (SettingsEnum<T>) return std::string(EnumInfo<T>::type_name);
  else if constexpr (IsOptional<T>::value) return "nullable " + notation_of<typename T::value_type>();
  else if constexpr (IsVector<T>::value) return "list of " + notation_of<typename T::value_type>();
  else if constexpr (IsStringMap<T>::value) return "map of string to " + notation_of<typename T::mapped_type>();
  else static_assert(!sizeof(T), "no notation for this settings field type");
}

struct FieldRow {
  std::string name;
  std::string notation;
  bool required;
};

// Counts and limits are pointer-sized on the wire although stored as 64-bit integers.
const std::map<std::string, std::string> kNotationOverrides = {{"history_limit", "size"}};

#define QUORVEL_FIELD_ROW(Type, name, initial, required) FieldRow{#name, notation_of<Type>(), required},

std::vector<FieldRow> app_settings_rows() { return {QUORVEL_APP_SETTINGS_FIELDS(QUORVEL_FIELD_ROW)}; }
std::vector<FieldRow> shortcut_binding_rows() { return {QUORVEL_SHORTCUT_BINDING_FIELDS(QUORVEL_FIELD_ROW)}; }
std::vector<FieldRow> post_process_provider_rows() { return {QUORVEL_POST_PROCESS_PROVIDER_FIELDS(QUORVEL_FIELD_ROW)}; }
std::vector<FieldRow> llm_prompt_rows() { return {QUORVEL_LLM_PROMPT_FIELDS(QUORVEL_FIELD_ROW)}; }

#undef QUORVEL_FIELD_ROW

// Field docs of the settings record, written without the space that begins the stored text.
const std::map<std::string_view, std::string_view> kFieldDocs = {
    {"settings_schema_version",
     "Internal settings schema marker for one-time migrations. Fresh installs\n start at the current version; "
     "existing stores missing this key are\n treated as version 0 and migrated forward."},
    {"bindings",
     "Defaults to empty on partial stores; the load path merges in the\n default bindings for any missing keys before "
     "the settings are used."},
    {"shortcut_activation",
     "Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are\n migrated from it in "
     "`apply_settings_migrations`."},
    {"hold_threshold_ms",
     "Hold-or-toggle only: a press held at least this long is push-to-talk,\n anything shorter is a tap that locks "
     "recording on."},
    {"whats_new_last_seen_version",
     "The app version whose What's New the user has already seen. Fresh installs\n default to the current version "
     "(nothing is \"new\" to them). Existing users\n upgrading from before this key existed are blanked by the "
     "migration so they\n see the current release's notes \u2014 see `apply_settings_migrations`."},
    {"selected_channel",
     "Which input channel to use on the selected microphone device.\n None means \"average all channels\" (original "
     "behavior)."},
    {"keyboard_hook_paused_by_session",
     "The system shortcuts (shell) were taken only because the session had no keyboard hook\n (Wayland); the next "
     "session that has one goes back to the hook."},
    {"close_hint_shown", "The one-time \"still running in the tray\" hint was shown on close."},
    {"reliable_paste",
     "Debug-gated (\"beta\") receipt-sequenced paste: restore the clipboard only\n after the target app actually reads "
     "the transcript, instead of after a\n fixed delay. See `paste_tx`. macOS and Windows only."},
    {"chinese_script",
     "Fresh installs default from the OS locale; existing stores are migrated\n in `apply_settings_migrations`."},
    {"zelcor_gpu_device",
     "Stable Zelcor device selector. This is derived from the backend's\n `device_id` when available (or its name for "
     "backends such as Metal),\n never from the process-local device registry index."},
    {"vad_backend", "Experimental detector implementation. Silero remains the stable default."},
    {"overlay_style",
     "Which recording overlay to show: None / Minimal / Live. Streaming mode is\n not gated on this \u2014 that "
     "follows model capability. Migrated from the old\n `overlay_position` (position `none` \u2192 style `None`)."},
    {"speech_provider", "Speech engine: local models or a cloud streaming provider."},
    {"cleanup_mode", "Raw / Clear / Structured."},
    {"cleanup_enabled", "Run LLM cleanup at all (off \u21d2 the transcript is inserted as recognized)."},
    {"llm_provider_id", "Cleanup provider preset id (see `orvana::text::llm::PRESETS`)."},
    {"llm_models", "Model per cleanup provider (empty \u21d2 the preset default)."},
    {"llm_custom_base_url", "Base URL for the \"custom\" OpenAI-compatible provider."},
    {"auto_paste", "Insert the text into the target window automatically. Off \u21d2 copy only."},
    {"history_enabled", "Keep a local history of dictations (off by default)."},
    {"keep_recordings", "With history on: also keep the audio."},
    {"keep_failed_recordings",
     "Keep the audio of a dictation whose recognition failed, so it can be\n retried from History. Deleted "
     "automatically after 24 hours."},
    {"privacy_consent_version",
     "Version of the data-processing notice the user accepted (0 = none).\n Cloud recognition and cleanup stay off "
     "until the current version is\n accepted (see orvana::PRIVACY_NOTICE_VERSION)."},
    {"perf_logging_enabled", "Append per-dictation latency records to metrics/sessions.jsonl."},
    {"cloud_finalize_timeout_ms", "Deadline for the cloud transcript after the key is released."},
    {"cleanup_timeout_ms", "Deadline for one cleanup request."},
    {"prewarm_connections", "Pre-open provider connections at launch and between dictations."},
    {"speculative_cleanup", "Start cleanup at speech pauses, before the key is released."},
    {"install_id",
     "Random identifier of this installation (not derived from hardware),\n sent when signing in to Quorvel Cloud: "
     "one computer signing in\n again replaces its old device instead of taking another slot."},
};

constexpr std::string_view kAppSettingsDoc =
    "Every field falls back to its value in `get_default_settings` when a stored\n settings object lacks it (a "
    "record-wide default backed by the record's default\n value), so a partial store never fails the whole load; "
    "field-level defaults\n take precedence where present.";

struct EnumDocs {
  std::string_view type;
  std::map<std::string_view, std::string_view> variants;
};

const std::map<std::string_view, EnumDocs> kEnumDocs = {
    {"ShortcutActivation",
     {"How the transcribe shortcut's key events drive a recording.",
      {{"toggle", "Press to start, press again to stop."},
       {"push_to_talk", "Hold to record, release to stop."},
       {"hold_or_toggle",
        "Hold to record and release to stop, or tap to keep recording until the\n next press. Which one it was is "
        "decided by how long the key was held\n (`hold_threshold_ms`)."}}}},
    {"Theme",
     {"UI appearance mode. `System` follows the OS `prefers-color-scheme`; `Light`\n and `Dark` force one of the two "
      "palettes Kestrin already ships.",
      {}}},
    {"ChineseScript",
     {"Script applied to Mandarin and Cantonese output. Other languages are never\n converted.",
      {{"as_transcribed", "Keep whatever script the model produced."}}}},
    {"OverlayStyle",
     {"Which recording overlay to display. `Minimal` and `Live` share one base\n (the pill); `Live` grows into the "
      "panel that shows live transcription text.\n `None` hides the overlay entirely. Decoupled from whether the model "
      "runs in\n streaming mode (that is driven purely by model capability).",
      {}}},
    {"SpeechProviderId",
     {"Which speech engine handles a dictation.",
      {{"local", "Kestrin's local models (batch or local streaming, per model)."},
       {"soniox", "Soniox real-time WebSocket API (cloud, true streaming)."},
       {"groq_whisper", "Groq Whisper (cloud, batch: uploaded after the key is released)."},
       {"quorvel_cloud",
        "Quorvel Cloud: the hosted plan. Soniox streaming through our\n relay, paid by Quorvel; signs in with an "
        "account, no API keys."}}}},
    {"CleanupMode",
     {"",
      {{"raw", "Punctuation, sentence breaks and unambiguous ASR fixes only."},
       {"clear", "Remove fillers, merge repeats, apply self-corrections (default)."},
       {"structured", "Clear + group into topics / numbered tasks / open questions."}}}},
};

template <typename E>
std::vector<std::string_view> names_of() {
  const auto names = enum_names<E>();
  return {names.begin(), names.end()};
}

const std::map<std::string_view, std::vector<std::string_view> (*)()> kEnums = {
    {"ShortcutActivation", &names_of<ShortcutActivation>},
    {"SoundTheme", &names_of<SoundTheme>},
    {"OverlayPosition", &names_of<OverlayPosition>},
    {"LogLevel", &names_of<LogLevel>},
    {"ModelUnloadTimeout", &names_of<ModelUnloadTimeout>},
    {"RecordingRetentionPeriod", &names_of<RecordingRetentionPeriod>},
    {"PasteMethod", &names_of<PasteMethod>},
    {"ClipboardHandling", &names_of<ClipboardHandling>},
    {"AutoSubmitKey", &names_of<AutoSubmitKey>},
    {"Theme", &names_of<Theme>},
    {"KeyboardImplementation", &names_of<KeyboardImplementation>},
    {"TypingTool", &names_of<TypingTool>},
    {"ChineseScript", &names_of<ChineseScript>},
    {"ZelcorAcceleratorSetting", &names_of<ZelcorAcceleratorSetting>},
    {"OrtAcceleratorSetting", &names_of<OrtAcceleratorSetting>},
    {"VadBackend", &names_of<VadBackend>},
    {"OverlayStyle", &names_of<OverlayStyle>},
    {"SpeechProviderId", &names_of<SpeechProviderId>},
    {"CleanupMode", &names_of<CleanupMode>},
};

NamedType named(std::string_view name, std::string_view doc) {
  NamedType type;
  type.id = type_id(name);
  type.doc = stored_doc(doc);
  type.place = {"app/settings/app_settings.h", 1, 1};
  return type;
}

RecordDefinition record_of(const std::vector<FieldRow>& rows, bool every_field_optional, TypeRegistry& types) {
  RecordDefinition record;
  for (const FieldRow& row : rows) {
    auto docs = kFieldDocs.find(row.name);
    auto overridden = kNotationOverrides.find(row.name);
    const std::string& notation = overridden != kNotationOverrides.end() ? overridden->second : row.notation;
    record.fields.push_back({row.name,
                             every_field_optional && docs != kFieldDocs.end() ? stored_doc(docs->second) : std::string(),
                             describe_type(notation, types), every_field_optional || !row.required});
  }
  return record;
}

}  // namespace

bool is_settings_type(std::string_view name) {
  return name == "AppSettings" || name == "ShortcutBinding" || name == "PostProcessProvider" || name == "LLMPrompt" ||
         name == "SecretMap" || kEnums.count(name) != 0;
}

NamedType build_settings_type(std::string_view name, TypeRegistry& types) {
  if (name == "AppSettings") {
    NamedType type = named(name, kAppSettingsDoc);
    type.definition = record_of(app_settings_rows(), true, types);
    return type;
  }
  if (name == "ShortcutBinding" || name == "PostProcessProvider" || name == "LLMPrompt") {
    NamedType type = named(name, "");
    type.definition = record_of(name == "ShortcutBinding"       ? shortcut_binding_rows()
                                : name == "PostProcessProvider" ? post_process_provider_rows()
                                                                : llm_prompt_rows(),
                                false, types);
    return type;
  }
  if (name == "SecretMap") {
    NamedType type = named(name, "");
    type.definition = describe_type("map of string to string", types);
    return type;
  }
  auto found = kEnums.find(name);
  if (found == kEnums.end()) throw std::invalid_argument("no settings type named " + std::string(name));
  auto docs = kEnumDocs.find(name);
  NamedType type = named(name, docs != kEnumDocs.end() ? docs->second.type : std::string_view());
  EnumDefinition definition;
  for (std::string_view value : found->second()) {
    std::string doc;
    if (docs != kEnumDocs.end()) {
      if (auto v = docs->second.variants.find(value); v != docs->second.variants.end()) doc = stored_doc(v->second);
    }
    definition.variants.push_back({std::string(value), doc, std::nullopt});
  }
  type.definition = std::move(definition);
  return type;
}

}  // namespace quorvel::bindings
