// The command catalogue: its counts, the rows the pages rely on, exact name matching and the
// argument keys derived from the handlers' parameter names.
#include "commands/command_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "commands/argument_check.h"

namespace quorvel::commands {
namespace {

TEST(CommandCatalogueTest, CountsOfResultKindsAndRunKinds) {
  const auto catalogue = command_catalogue();
  ASSERT_EQ(catalogue.size(), 147u);
  std::map<ResultKind, int> kinds;
  std::map<Runs, int> runs;
  int unit_results = 0;
  int documented = 0;
  std::set<std::string_view> names;
  for (const CommandSpec& spec : catalogue) {
    ++kinds[spec.result];
    ++runs[spec.runs];
    if (spec.result == ResultKind::Result && spec.result_type.kind == TypeNotation::Kind::Unit) ++unit_results;
    if (!spec.doc.empty()) ++documented;
    EXPECT_TRUE(names.insert(spec.name).second) << "twice: " << spec.name;
    EXPECT_EQ(&catalogue[spec.index], &spec);
  }
  EXPECT_EQ(kinds[ResultKind::Result], 114);
  EXPECT_EQ(unit_results, 83);
  EXPECT_EQ(kinds[ResultKind::Value], 19);
  EXPECT_EQ(kinds[ResultKind::None], 14);
  EXPECT_EQ(runs[Runs::Async], 47);
  EXPECT_EQ(runs[Runs::Sync], 97);
  EXPECT_EQ(runs[Runs::Inline], 3);
  EXPECT_EQ(documented, 30);
  EXPECT_EQ(catalogue.front().name, "change_binding");
  EXPECT_EQ(catalogue.back().name, "clear_session_metrics");
}

TEST(CommandCatalogueTest, RowsAsThePagesCallThem) {
  const struct {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> arguments;  // key, type
    ResultKind result;
    std::string result_type;
    Runs runs;
  } cases[] = {
      {"get_history_entries", {{"cursor", "nullable int64"}, {"limit", "nullable size"}}, ResultKind::Result,
       "PaginatedHistory", Runs::Async},
      {"change_post_process_base_url_setting", {{"providerId", "string"}, {"baseUrl", "string"}}, ResultKind::Result,
       "unit", Runs::Sync},
      {"run_keyboard_diagnostic", {{"durationSecs", "nullable uint32"}}, ResultKind::Result, "KeyboardDiagnosticReport",
       Runs::Async},
      {"set_selected_channel", {{"channel", "nullable uint16"}}, ResultKind::Result, "unit", Runs::Async},
      {"get_model_info", {{"modelId", "string"}}, ResultKind::Result, "nullable ModelInfo", Runs::Async},
      {"update_custom_words", {{"words", "list of string"}}, ResultKind::Result, "unit", Runs::Sync},
      {"accept_privacy_notice", {{"localOnly", "bool"}}, ResultKind::None, "unit", Runs::Sync},
      {"get_available_models", {}, ResultKind::Result, "list of ModelInfo", Runs::Async},
      {"get_dashboard", {{"days", "uint32"}}, ResultKind::Value, "Dashboard", Runs::Sync},
      {"is_laptop", {}, ResultKind::Result, "bool", Runs::Inline},
      {"get_model_load_status", {}, ResultKind::Result, "ModelLoadStatus", Runs::Inline},
      {"update_microphone_mode", {{"alwaysOn", "bool"}}, ResultKind::Result, "unit", Runs::Async},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    std::vector<std::pair<std::string, std::string>> arguments;
    for (const ArgumentSpec& a : spec->arguments) arguments.emplace_back(a.key, to_text(a.type));
    EXPECT_EQ(arguments, c.arguments) << c.name;
    EXPECT_EQ(spec->result, c.result) << c.name;
    EXPECT_EQ(to_text(spec->result_type), c.result_type) << c.name;
    EXPECT_EQ(spec->runs, c.runs) << c.name;
  }
}

TEST(CommandCatalogueTest, NamesMatchExactlyAndOnlyWithinTheLengthRange) {
  EXPECT_NE(find_command("is_laptop"), nullptr);
  EXPECT_NE(find_command("change_filler_word_removal_enabled_setting"), nullptr);
  EXPECT_NE(find_command("change_whats_new_last_seen_version_setting"), nullptr);
  std::size_t shortest = 100;
  std::size_t longest = 0;
  for (const CommandSpec& spec : command_catalogue()) {
    shortest = std::min(shortest, spec.name.size());
    longest = std::max(longest, spec.name.size());
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(shortest, 9u);
  EXPECT_EQ(longest, 42u);
  for (std::string_view unknown : {"Is_laptop", "is_laptop ", " is_laptop", "is_lap", "", "is_laptoq", "abcdefgh",
                                   "change_filler_word_removal_enabled_settings", "plugin:app|version"}) {
    EXPECT_EQ(find_command(unknown), nullptr) << '"' << unknown << '"';
  }
}

TEST(CommandCatalogueTest, ArgumentKeysAreTheCamelCaseOfTheParameterNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"provider_id", "providerId"},       {"base_url", "baseUrl"},
      {"duration_secs", "durationSecs"},   {"always_on", "alwaysOn"},
      {"local_only", "localOnly"},         {"enabled", "enabled"},
      {"list_llm_models", "listLlmModels"}, {"change_zelcor_gpu_device", "changeZelcorGpuDevice"},
      {"start_kestrin_keys_recording", "startKestrinKeysRecording"},
  };
  for (const auto& [snake, camel] : cases) EXPECT_EQ(camel_case(snake), camel);
  for (const CommandSpec& spec : command_catalogue()) {
    for (const ArgumentSpec& a : spec.arguments) EXPECT_EQ(a.key, camel_case(a.name));
  }
}

TEST(CommandCatalogueTest, EveryNamedArgumentTypeCanBeChecked) {
  for (const CommandSpec& spec : command_catalogue()) {
    for (const ArgumentSpec& a : spec.arguments) {
      const TypeNotation& type = a.nullable() ? a.type.inner[0] : a.type;
      if (type.kind == TypeNotation::Kind::Named) {
        EXPECT_TRUE(has_argument_reader(type.name)) << spec.name << " " << type.name;
      }
    }
  }
}

TEST(CommandCatalogueTest, DocTextLinesBeginWithOneSpace) {
  for (const CommandSpec& spec : command_catalogue()) {
    if (spec.doc.empty()) continue;
    std::string_view rest = spec.doc;
    while (true) {
      EXPECT_TRUE(rest.size() > 1 && rest[0] == ' ' && rest[1] != ' ') << spec.name;
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
}

TEST(TypeNotationTest, ReadsAndWritesTheCatalogueForms) {
  for (std::string_view text : {"string", "nullable uint16", "list of AudioDevice", "nullable list of string",
                                "map of string to string", "unit", "size", "float32", "ModelInfo"}) {
    EXPECT_EQ(to_text(parse_type_notation(text)), text);
  }
  const TypeNotation map = parse_type_notation("map of string to list of int64");
  ASSERT_EQ(map.kind, TypeNotation::Kind::Map);
  EXPECT_EQ(map.inner[1].inner[0].primitive, Primitive::I64);
  for (std::string_view bad : {"", "nullable", "list of", "uint128", "model_info", "list  of string"}) {
    EXPECT_THROW(parse_type_notation(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace quorvel::commands
