// The JSON the core's serializers write for the exported types matches their descriptions: the
// record keys in description order, and the tagged forms of the enumerations.
#include <gtest/gtest.h>

#include "audio/commands/audio_device_entry.h"
#include "bindings/binding_builder.h"
#include "catalog/model_info.h"
#include "managers/history/history_update_payload.h"
#include "managers/transcription/manager/available_accelerators.h"
#include "settings/defaults.h"
#include "settings/settings_json.h"
#include "settings/settings_reader.h"

namespace quorvel::bindings {
namespace {

namespace json = core::json;

std::vector<std::string> keys_of(const json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::vector<std::string> described_fields(const BindingBuilder& builder, std::string_view type) {
  std::vector<std::string> fields;
  for (const auto& field : std::get<RecordDefinition>(builder.types().find(type)->definition).fields) {
    fields.push_back(field.name);
  }
  return fields;
}

managers::history::HistoryEntry sample_entry() {
  managers::history::HistoryEntry entry;
  entry.id = 4;
  entry.file_name = "quorvel-4.wav";
  entry.transcription_text = "hi";
  return entry;
}

TEST(WireFormsTest, SerializedRecordsWriteTheDescribedKeysInOrder) {
  const BindingBuilder builder = BindingBuilder::build();
  const auto settings = settings::get_default_settings([](const char*) -> std::optional<std::string> { return std::nullopt; });
  catalog::ModelInfo model;
  model.id = "m";
  managers::transcription::AvailableAccelerators accelerators{{"auto"}, {"cpu"}, {{"k", "GPU", 8}}};
  const struct {
    std::string type;
    json::Json serialized;
  } cases[] = {
      {"AppSettings", json::Json::parse(settings::serialize_app_settings(settings))},
      {"ShortcutBinding", json::Json::parse(settings::serialize_app_settings(settings))["bindings"].begin().value()},
      {"LLMPrompt", json::Json::parse(settings::serialize_app_settings(settings))["post_process_prompts"][0]},
      {"ModelInfo", catalog::to_json(model)},
      {"HistoryEntry", managers::history::to_json(managers::history::HistoryUpdatePayload::added(sample_entry()))["entry"]},
      {"AvailableAccelerators", managers::transcription::to_json(accelerators)},
      {"GpuDeviceOption", managers::transcription::to_json(accelerators)["gpu_devices"][0]},
      {"AudioDevice", audio::commands::to_json(std::vector<audio::commands::AudioDevice>{{"3", "Mic", false}})[0]},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.serialized), described_fields(builder, c.type)) << c.type;
}

TEST(WireFormsTest, EnumerationsTravelInTheirTaggedForms) {
  const struct {
    json::Json serialized;
    std::string expected;
  } cases[] = {
      {catalog::to_json(catalog::ModelSource{catalog::LocalSource{}}), R"("Local")"},
      {catalog::to_json(catalog::ModelSource{catalog::UrlSource{"https://h/m.bin", std::nullopt}}),
       R"({"Url":{"url":"https://h/m.bin","sha256":null}})"},
      {catalog::to_json(catalog::ModelSource{catalog::HuggingFaceSource{"org/repo", "main"}}),
       R"({"HuggingFace":{"repo_id":"org/repo","revision":"main"}})"},
      {managers::history::to_json(managers::history::HistoryUpdatePayload::deleted(5)), R"({"action":"deleted","id":5})"},
      {to_json(StreamPhaseEvent{StreamPhase::Listening, std::nullopt}), R"({"phase":"listening"})"},
      {to_json(StreamPhaseEvent{StreamPhase::Working, StreamWorkKind::Transcribing}),
       R"({"phase":"working","kind":"transcribing"})"},
      {audio::commands::to_json(std::vector<audio::commands::AudioDevice>{{"0", "Mic", true}}),
       R"([{"index":"0","name":"Mic","is_default":true}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.serialized.dump(), c.expected);
  const json::Json added = managers::history::to_json(managers::history::HistoryUpdatePayload::added(sample_entry()));
  EXPECT_EQ(keys_of(added), (std::vector<std::string>{"action", "entry"}));
  EXPECT_EQ(added["entry"].size(), 9u);
}

// The settings reader takes what the description declares: every settings key may be missing,
// the required fields of the nested records may not, and values outside their type fail with
// the reader's texts.
TEST(WireFormsTest, TheSettingsReaderFollowsTheDescribedOptionalFlags) {
  const BindingBuilder builder = BindingBuilder::build();
  const settings::EnvLookup no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_TRUE(settings::read_app_settings_text("{}", no_env)) << settings::read_app_settings_text("{}", no_env).error();
  const json::Json binding = json::Json{{"id", "transcribe"},
                                        {"name", "Transcribe"},
                                        {"description", "d"},
                                        {"default_binding", "ctrl+space"},
                                        {"current_binding", "ctrl+space"}};
  for (const FieldDescription& field : std::get<RecordDefinition>(builder.types().find("ShortcutBinding")->definition).fields) {
    json::Json partial = binding;
    partial.erase(field.name);
    const auto read = settings::read_app_settings_text(json::Json{{"bindings", {{"transcribe", partial}}}}.dump(), no_env);
    ASSERT_FALSE(read) << field.name;
    EXPECT_NE(read.error().find("missing field `" + field.name + "`"), std::string::npos) << read.error();
  }
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {R"({"model_unload_timeout":"min_2"})", "unknown variant `min_2`, expected one of"},
      {R"({"selected_language":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"selected_channel":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"history_limit":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : refused) {
    const auto read = settings::read_app_settings_text(c.text, no_env);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << ": " << read.error();
  }
  for (const char* wire : {"min2", "sec15", "hour1"}) {
    const auto read = settings::read_app_settings_text(json::Json{{"model_unload_timeout", wire}}.dump(), no_env);
    EXPECT_TRUE(read) << wire;
  }
}

}  // namespace
}  // namespace quorvel::bindings
