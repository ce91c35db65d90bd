// The description built at start: commands in catalogue order, the named types they and the
// typed events use, the typed-event registry and the generated bindings module.
#include "bindings/binding_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bindings/exported_types.h"
#include "bindings/typescript_module.h"
#include "commands/command_catalogue.h"
#include "core/events.h"
#include "settings/defaults.h"
#include "settings/settings_json.h"

namespace quorvel::bindings {
namespace {

namespace json = core::json;

const std::vector<std::string> kAllTypes = {
    "AccountPage", "AccountStatus", "AppSettings", "AudioDevice", "AutoSubmitKey", "AvailableAccelerators",
    "BindingResponse", "ChineseScript", "CleanupMode", "CleanupPreview", "ClipboardHandling", "CustomSounds",
    "Dashboard", "DayUsage", "DeviceInfo", "DeviceSummary", "EngineType", "GpuDeviceOption", "HistoryEntry",
    "HistoryUpdatePayload", "HostedAvailability", "ImplementationChangeResult", "KeyboardDiagnosticReport",
    "KeyboardImplementation", "LLMPrompt", "LastDictation", "LatencySummary", "LegalDocument", "LlmApiStyle",
    "LlmProviderPreset", "LogLevel", "ModelInfo", "ModelLoadStatus", "ModelSource", "ModelUnloadTimeout",
    "OrtAcceleratorSetting", "OrvanaStatus", "OverlayPosition", "OverlayStyle", "PaginatedHistory", "PasteMethod",
    "Percentiles", "PermissionAccess", "PlanLimits", "PostProcessProvider", "ProUsage", "ProviderTestResult",
    "RecordingRetentionPeriod", "SecretMap", "SecureInputStatus", "SessionMetrics", "ShortcutActivation",
    "ShortcutBinding", "ShortcutClash", "SignInStarted", "SoundTheme", "SpeechProviderId", "StreamPhase", "StreamPhaseEvent",
    "StreamTextEvent", "StreamWorkKind", "Theme", "TrialUsage", "TypingTool", "VadBackend",
    "WindowsMicrophonePermissionStatus", "ZelcorAcceleratorSetting"};

std::vector<std::string> names_of(const TypeRegistry& types) {
  std::vector<std::string> names;
  for (const NamedType* type : types.types()) names.push_back(type->id.name);
  return names;
}

const RecordDefinition& record_of(const TypeRegistry& types, std::string_view name) {
  const NamedType* type = types.find(name);
  EXPECT_NE(type, nullptr) << name;
  return std::get<RecordDefinition>(type->definition);
}

TEST(BindingBuilderTest, CommandsAreDescribedInCatalogueOrderWithoutShellParameters) {
  TypeRegistry types;
  const auto described = collect_command_types(types);
  const auto catalogue = commands::command_catalogue();
  ASSERT_EQ(described.size(), 147u);
  int async = 0;
  int documented = 0;
  for (std::size_t i = 0; i < described.size(); ++i) {
    EXPECT_EQ(described[i].name, catalogue[i].name);
    async += described[i].async;
    documented += !described[i].doc.empty();
  }
  EXPECT_EQ(async, 47);
  EXPECT_EQ(documented, 30);
  const auto find = [&](std::string_view name) {
    return *std::find_if(described.begin(), described.end(), [&](const auto& c) { return c.name == name; });
  };
  EXPECT_TRUE(find("get_available_models").arguments.empty());
  EXPECT_TRUE(find("get_model_load_status").arguments.empty());
  const auto keys = find("change_post_process_base_url_setting").arguments;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "provider_id");
  EXPECT_EQ(keys[1].name, "base_url");
  EXPECT_EQ(find("set_api_key").doc, " Store an API key in the OS credential store. Empty value clears it.");
  EXPECT_EQ(find("suspend_all_bindings").doc,
            " Temporarily unregister all bindings while the user is recording a\n shortcut in the UI. This avoids "
            "firing actions while keys are recorded.");
  EXPECT_FALSE(find("toggle_dictation").result_type.has_value());
  EXPECT_EQ(find("get_model_info").result_type->kind, TypeExpr::Kind::Nullable);
  EXPECT_EQ(types.size(), 62u);
}

TEST(BindingBuilderTest, TypedEventsAddTheirPayloadTypesInNameOrder) {
  const BindingBuilder builder = BindingBuilder::build();
  EXPECT_EQ(names_of(builder.types()), kAllTypes);
  std::vector<std::string> events;
  for (const auto& [name, event] : builder.events()) {
    events.push_back(name + "=" + event.payload.name);
    EXPECT_EQ(name, kebab_case(event.payload.name));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"history-update-payload=HistoryUpdatePayload",
                                              "stream-phase-event=StreamPhaseEvent",
                                              "stream-text-event=StreamTextEvent"}));
  EXPECT_EQ(builder.event_types().size(), 3u);
}

TEST(BindingBuilderTest, SettingsRecordFollowsTheSerializerAndEveryFieldIsOptional) {
  const BindingBuilder builder = BindingBuilder::build();
  const RecordDefinition& settings = record_of(builder.types(), "AppSettings");
  const json::Json serialized = json::Json::parse(settings::serialize_app_settings(
      settings::get_default_settings([](const char*) -> std::optional<std::string> { return std::nullopt; })));
  std::vector<std::string> keys;
  for (const auto& [key, value] : serialized.items()) keys.push_back(key);
  std::vector<std::string> fields;
  int documented = 0;
  for (const FieldDescription& field : settings.fields) {
    fields.push_back(field.name);
    EXPECT_TRUE(field.optional) << field.name;
    documented += !field.doc.empty();
  }
  EXPECT_EQ(fields.size(), 82u);
  EXPECT_EQ(fields, keys);
  EXPECT_EQ(documented, 30);
  const struct {
    std::string field;
    std::string type;
  } types[] = {{"history_limit", "size"}, {"selected_channel", "nullable uint16"},
               {"bindings", "map ShortcutBinding"}, {"post_process_api_keys", "SecretMap"},
               {"zelcor_gpu_device", "nullable string"}, {"audio_feedback_volume", "float32"}};
  for (const auto& c : types) {
    const auto& field = *std::find_if(settings.fields.begin(), settings.fields.end(),
                                      [&](const FieldDescription& f) { return f.name == c.field; });
    std::string text;
    switch (field.type.kind) {
      case TypeExpr::Kind::Primitive:
        text = std::string(commands::primitive_name(field.type.primitive));
        break;
      case TypeExpr::Kind::Nullable:
        text = "nullable " + std::string(commands::primitive_name(field.type.inner[0].primitive));
        break;
      case TypeExpr::Kind::Map:
        text = "map " + field.type.inner[1].reference.name;
        break;
      default:
        text = field.type.reference.name;
    }
    EXPECT_EQ(text, c.type) << c.field;
  }
}

TEST(BindingBuilderTest, OptionalFlagsOnlyWhereAKeyMayBeMissing) {
  const BindingBuilder builder = BindingBuilder::build();
  std::vector<std::string> optional;
  for (const NamedType* type : builder.types().types()) {
    if (type->id.name == "AppSettings") continue;
    if (const auto* record = std::get_if<RecordDefinition>(&type->definition)) {
      for (const auto& field : record->fields) {
        if (field.optional) optional.push_back(type->id.name + "." + field.name);
      }
    }
  }
  EXPECT_THAT(optional, ::testing::ElementsAre("PostProcessProvider.allow_base_url_edit",
                                               "PostProcessProvider.models_endpoint",
                                               "PostProcessProvider.supports_structured_output",
                                               "StreamPhaseEvent.kind"));
}

TEST(BindingBuilderTest, EnumerationsCarryTheirWireValuesAndRepresentation) {
  const BindingBuilder builder = BindingBuilder::build();
  const auto variants = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& v : std::get<EnumDefinition>(builder.types().find(name)->definition).variants) out.push_back(v.name);
    return out;
  };
  EXPECT_THAT(variants("ModelUnloadTimeout"),
              ::testing::ElementsAre("never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15"));
  EXPECT_THAT(variants("RecordingRetentionPeriod"),
              ::testing::ElementsAre("never", "preserve_limit", "days3", "weeks2", "months3"));
  EXPECT_THAT(variants("SpeechProviderId"), ::testing::ElementsAre("local", "soniox", "groq_whisper", "quorvel_cloud"));
  EXPECT_THAT(variants("KeyboardImplementation"), ::testing::ElementsAre("shell", "kestrin_keys"));
  int internal = 0;
  int external = 0;
  for (const NamedType* type : builder.types().types()) {
    if (const auto* e = std::get_if<EnumDefinition>(&type->definition)) (e->tag ? internal : external)++;
  }
  EXPECT_EQ(internal, 1);
  EXPECT_EQ(external, 27);
  EXPECT_EQ(std::get<EnumDefinition>(builder.types().find("HistoryUpdatePayload")->definition).tag, "action");
}

TEST(TypeRegistryTest, ATypeIsStoredOnceAndMayReferToItself) {
  TypeRegistry types;
  describe_type("LatencySummary", types);  // six Percentiles fields
  describe_type("WindowsMicrophonePermissionStatus", types);
  describe_type("list of WindowsMicrophonePermissionStatus", types);
  EXPECT_EQ(names_of(types), (std::vector<std::string>{"LatencySummary", "Percentiles", "PermissionAccess",
                                                       "WindowsMicrophonePermissionStatus"}));
  int builds = 0;
  const TypeId node = type_id("Node");
  std::function<NamedType(TypeRegistry&)> build = [&](TypeRegistry& r) {
    ++builds;
    NamedType type;
    type.id = node;
    type.definition = RecordDefinition{{{"next", "", r.reference(node, build), false}}};
    return type;
  };
  const TypeExpr reference = types.reference(node, build);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(reference.reference, node);
  EXPECT_EQ(std::get<RecordDefinition>(types.find(node)->definition).fields[0].type.reference, node);
  EXPECT_THROW(describe_type("NoSuchType", types), std::invalid_argument);
}

TEST(TypeRegistryTest, IdentitiesAreStableAndOrderByNameBytewiseFirst) {
  EXPECT_EQ(type_id("ModelInfo"), type_id("ModelInfo"));
  EXPECT_NE(type_id("ModelInfo").number, type_id("ModelSource").number);
  EXPECT_LT(type_id("LLMPrompt"), type_id("LastDictation"));
  EXPECT_LT(type_id("Stream"), type_id("StreamPhase"));
  EXPECT_LT((TypeId{"Same", 1}), (TypeId{"Same", 2}));
}

TEST(TypedEventsTest, EmitsGoThroughTheMountedRegistryUnderTheKebabCaseName) {
  core::AppHandle app = core::AppHandle::create();
  auto sink = std::make_shared<core::RecordingWindowSink>();
  app.events().add_window_sink(sink);
  mount_typed_events(BindingBuilder::build(), app);
  EXPECT_TRUE(emit_typed_event(app, managers::history::HistoryUpdatePayload::toggled(3)));
  EXPECT_TRUE(emit_typed_event(app, StreamTextEvent{"hello ", "wor"}));
  EXPECT_TRUE(emit_typed_event(app, StreamPhaseEvent{StreamPhase::Listening, std::nullopt}));
  EXPECT_TRUE(emit_typed_event(app, StreamPhaseEvent{StreamPhase::Working, StreamWorkKind::Polishing}));
  app.events().flush();
  std::vector<std::string> seen;
  for (const auto& event : sink->events()) {
    EXPECT_FALSE(event.target.has_value());
    seen.push_back(event.name + " " + event.payload.dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(history-update-payload {"action":"toggled","id":3})",
                      R"(stream-text-event {"committed":"hello ","tentative":"wor"})",
                      R"(stream-phase-event {"phase":"listening"})",
                      R"(stream-phase-event {"phase":"working","kind":"polishing"})"}));
}

using TypedEventsDeathTest = ::testing::Test;

TEST_F(TypedEventsDeathTest, MisuseStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(make_event_list({{"history-update-payload", nullptr}, {"history-update-payload", nullptr}}),
               "Another event with name history-update-payload is already registered!");
  EXPECT_DEATH(
      {
        core::AppHandle app = core::AppHandle::create();
        emit_typed_event(app, StreamTextEvent{});
      },
      "typed event registry is not in the shell's shared state.*mount_typed_events");
  EXPECT_DEATH(
      {
        core::AppHandle app = core::AppHandle::create();
        mount_typed_events(BindingBuilder::build(make_event_list({})), app);
        emit_typed_event(app, StreamTextEvent{});
      },
      "Event StreamTextEvent not found in registry!");
}

TEST(TypescriptModuleTest, NamesFollowTheCamelCaseRule) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"change_binding", "changeBinding"},
      {"get_orvana_status", "getOrvanaStatus"},
      {"list_llm_models", "listLlmModels"},
      {"change_zelcor_gpu_device", "changeZelcorGpuDevice"},
      {"start_kestrin_keys_recording", "startKestrinKeysRecording"},
  };
  for (const auto& [command, wrapper] : cases) EXPECT_EQ(wrapper_name(command), wrapper);
  EXPECT_EQ(event_accessor_name("HistoryUpdatePayload"), "historyUpdatePayload");
  EXPECT_EQ(kebab_case("StreamPhaseEvent"), "stream-phase-event");
}

TEST(TypescriptModuleTest, TheModuleDeclaresEveryTypeCommandAndEvent) {
  const std::string module = typescript_module(BindingBuilder::build());
  for (const std::string& type : kAllTypes) {
    EXPECT_NE(module.find("export type " + type + " ="), std::string::npos) << type;
  }
  std::size_t last = 0;
  for (const commands::CommandSpec& spec : commands::command_catalogue()) {
    const std::size_t at = module.find("  async " + wrapper_name(spec.name) + "(");
    ASSERT_NE(at, std::string::npos) << spec.name;
    EXPECT_GT(at, last) << spec.name << " is out of catalogue order";
    last = at;
  }
  const std::string expected[] = {
      R"(  async getHistoryEntries(cursor?: number | null, limit?: number | null): Promise<Result<PaginatedHistory, string>> {)",
      R"(      return { status: "ok", data: await invoke<null>("change_post_process_base_url_setting", { providerId, baseUrl }) };)",
      R"(  async isRecording(): Promise<boolean> {)",
      R"(  async toggleDictation(): Promise<void> {)",
      R"(  | { Url: { url: string; sha256: string | null; } })",
      R"(  | ({ action: "deleted" } & { id: number; }))",
      R"(    kind?: StreamWorkKind | null;)",
      R"(    bindings?: { [key: string]: ShortcutBinding };)",
      R"(  streamTextEvent: typedEvent<StreamTextEvent>("stream-text-event"),)",
  };
  for (const std::string& line : expected) EXPECT_NE(module.find(line + "\n"), std::string::npos) << line;
  EXPECT_EQ(module, typescript_module(BindingBuilder::build()));
}

}  // namespace
}  // namespace quorvel::bindings
