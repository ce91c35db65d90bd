#include "shortcut/shortcut_clashes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "events/event_emitters.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

namespace json = core::json;

bool ShortcutClashes::refused(ShortcutClash clash) {
  std::lock_guard lock(mutex_);
  const auto same = std::find_if(clashes_.begin(), clashes_.end(),
                                 [&](const ShortcutClash& known) { return known.binding_id == clash.binding_id; });
  if (same == clashes_.end()) {
    clashes_.push_back(std::move(clash));
    return true;
  }
  if (*same == clash) return false;
  *same = std::move(clash);
  return true;
}

bool ShortcutClashes::cleared(const std::string& binding_id, ClashKind kind) {
  std::lock_guard lock(mutex_);
  return std::erase_if(clashes_, [&](const ShortcutClash& known) {
           return known.binding_id == binding_id && known.kind == kind;
         }) > 0;
}

std::vector<ShortcutClash> ShortcutClashes::list() const {
  std::lock_guard lock(mutex_);
  return clashes_;
}

void ShortcutClashes::notify_changed() const {
  if (changed_) changed_();
}

json::Json clashes_json(const std::vector<ShortcutClash>& clashes) {
  json::Json out = json::Json::array();
  for (const auto& clash : clashes) {
    json::Json entry = json::Json::object();
    entry["binding_id"] = clash.binding_id;
    entry["shortcut"] = clash.shortcut;
    entry["reason"] = clash.reason;
    entry["kind"] = clash.kind == ClashKind::Refused ? "refused" : "keys_left_to_desktop";
    entry["desktop_entry"] = clash.desktop_entry;
    entry["command"] = clash.command;
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

void announce(const core::AppHandle& app, const ShortcutClashes& clashes) {
  if (!events::emit_shortcut_clashes_changed(app)) {
    kShortcutLog.warn("Failed to emit shortcut-clashes-changed: the event was refused");
  }
  clashes.notify_changed();
}

}  // namespace

void note_refused_binding(const core::AppHandle& app, const settings::ShortcutBinding& binding,
                          const std::string& reason) {
  const auto clashes = app.try_state<ShortcutClashes>();
  if (clashes && clashes->refused({binding.id, binding.current_binding, reason})) announce(app, *clashes);
}

void note_registered_binding(const core::AppHandle& app, const std::string& binding_id) {
  const auto clashes = app.try_state<ShortcutClashes>();
  if (clashes && clashes->registered(binding_id)) announce(app, *clashes);
}

void note_keys_left_to_desktop(const core::AppHandle& app, const settings::ShortcutBinding& binding,
                               const std::string& desktop_entry, const std::string& command) {
  const auto clashes = app.try_state<ShortcutClashes>();
  if (clashes && clashes->refused({binding.id, binding.current_binding, "the desktop bound no keys",
                                   ClashKind::KeysLeftToDesktop, desktop_entry, command})) {
    announce(app, *clashes);
  }
}

void note_keys_given_by_desktop(const core::AppHandle& app, const std::string& binding_id) {
  const auto clashes = app.try_state<ShortcutClashes>();
  if (clashes && clashes->cleared(binding_id, ClashKind::KeysLeftToDesktop)) announce(app, *clashes);
}

std::string shortcut_label(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"option", "Alt"}, {"alt", "Alt"},     {"ctrl", "Ctrl"},   {"control", "Ctrl"}, {"shift", "Shift"},
      {"command", "Super"}, {"cmd", "Super"}, {"super", "Super"}, {"meta", "Super"},
  };
  std::string label;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('+', start), text.size());
    std::string part = text.substr(start, end - start);
    std::string side;
    for (const char* suffix : {"_left", "_right"}) {
      if (part.size() > std::strlen(suffix) && part.ends_with(suffix)) {
        side = std::strcmp(suffix, "_left") == 0 ? "Left " : "Right ";
        part.resize(part.size() - std::strlen(suffix));
      }
    }
    const auto known = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return n.first == part; });
    if (known != std::end(kNames)) {
      part = known->second;
    } else if (!part.empty() && part[0] >= 'a' && part[0] <= 'z') {
      part[0] = static_cast<char>(part[0] - 'a' + 'A');
    }
    if (!label.empty()) label += '+';
    label += side + part;
    start = end + 1;
  }
  return label;
}

std::vector<ShortcutClash> shortcut_clashes(const core::AppHandle& app) {
  const auto clashes = app.try_state<ShortcutClashes>();
  return clashes ? clashes->list() : std::vector<ShortcutClash>{};
}

}  // namespace quorvel::shortcut
