#include "post_process/prompt_commands.h"

#include <algorithm>

#include "core/clock.h"
#include "core/json_value.h"
#include "settings/settings_store.h"

namespace quorvel::post_process {

namespace {

namespace json = core::json;
using core::CommandFailure;
using core::Invocation;
using settings::AppSettings;
using settings::LLMPrompt;

json::Json prompt_json(const LLMPrompt& prompt) {
  json::Json out = json::Json::object();
  out["id"] = prompt.id;
  out["name"] = prompt.name;
  out["prompt"] = prompt.prompt;
  return out;
}

std::vector<LLMPrompt>::iterator prompt_of(std::vector<LLMPrompt>& prompts, const std::string& id) {
  auto found = std::find_if(prompts.begin(), prompts.end(), [&id](const LLMPrompt& p) { return p.id == id; });
  if (found == prompts.end()) throw CommandFailure("Prompt with id '" + id + "' not found");
  return found;
}

json::Json add_prompt(const Invocation& call) {
  LLMPrompt prompt{{}, call.decode_arg("name", json::read_string), call.decode_arg("prompt", json::read_string)};
  settings::update_settings(call.app, [&](AppSettings& s) {
    prompt.id = new_prompt_id(s.post_process_prompts, call.app.clock().system_now());
    s.post_process_prompts.push_back(prompt);
  });
  return prompt_json(prompt);
}

json::Json update_prompt(const Invocation& call) {
  const std::string id = call.decode_arg("id", json::read_string);
  const std::string name = call.decode_arg("name", json::read_string);
  const std::string text = call.decode_arg("prompt", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    auto prompt = prompt_of(s.post_process_prompts, id);
    prompt->name = name;
    prompt->prompt = text;
  });
  return nullptr;
}

// Removes one prompt; ids written by earlier versions may repeat, and deleting one of them must
// not take the others (or the last prompt) with it.
json::Json delete_prompt(const Invocation& call) {
  const std::string id = call.decode_arg("id", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    if (s.post_process_prompts.size() <= 1) throw CommandFailure("Cannot delete the last prompt");
    s.post_process_prompts.erase(prompt_of(s.post_process_prompts, id));
    if (s.post_process_selected_prompt_id == id) s.post_process_selected_prompt_id = s.post_process_prompts.front().id;
  });
  return nullptr;
}

json::Json select_prompt(const Invocation& call) {
  const std::string id = call.decode_arg("id", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    prompt_of(s.post_process_prompts, id);
    s.post_process_selected_prompt_id = id;
  });
  return nullptr;
}

}  // namespace

std::string new_prompt_id(const std::vector<LLMPrompt>& prompts, std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  for (;; ++ms) {
    std::string id = "prompt_" + std::to_string(ms);
    if (std::none_of(prompts.begin(), prompts.end(), [&id](const LLMPrompt& p) { return p.id == id; })) return id;
  }
}

void register_prompt_commands(core::CommandRegistry& registry) {
  registry.add("add_post_process_prompt", add_prompt);
  registry.add("update_post_process_prompt", update_prompt);
  registry.add("delete_post_process_prompt", delete_prompt);
  registry.add("set_post_process_selected_prompt", select_prompt);
}

}  // namespace quorvel::post_process
