#pragma once

// In-memory stand-ins for the clipboard and the synthetic keyboard that paste tests drive.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "input/paste/paste_clipboard.h"
#include "input/paste/synthetic_keyboard.h"
#include "input/target/focused_target.h"

namespace quorvel::input::testing {

constexpr std::uint32_t kInsertCode = 118, kUsVCode = 55;

// Records every key action as text ("press Control", "click 55", "release Shift"); fails the
// action whose number (from 0) is `fail_at`.
class RecordingKeyboard final : public SyntheticKeyboard {
 public:
  explicit RecordingKeyboard(std::optional<int> fail_at = std::nullopt) : fail_at_(fail_at) {}

  std::optional<std::string> ready() override { return not_ready; }
  std::optional<std::string> press(ChordModifier m) override { return act("press " + name(m)); }
  std::optional<std::string> release(ChordModifier m) override { return act("release " + name(m)); }
  std::optional<std::string> click(std::uint32_t code) override {
    auto result = act(fmt::format("click {}", code));
    if (on_click) on_click();
    return result;
  }
  // Releasing a held key lets it go.
  std::optional<std::string> release_key(std::uint32_t code) override {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(held_, [&](const HeldKey& k) { return k.keycode == code; });
    }
    return act(fmt::format("release key {}", code));
  }
  std::vector<HeldKey> held_keys() override {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // The keys the user holds; `let_go` lets one go as a person would.
  void hold(HeldKey key) {
    std::lock_guard lock(mutex_);
    held_.push_back(key);
  }
  void let_go(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [&](const HeldKey& k) { return k.keycode == code; });
  }
  std::uint32_t insert_keycode() const override { return kInsertCode; }
  std::uint32_t fallback_v_keycode() const override { return kUsVCode; }

  // What the focused application does on each key click (a paste reads the clipboard).
  std::function<void()> on_click;
  // Why the keyboard cannot type yet (a permission the desktop has not given), or none.
  std::optional<std::string> not_ready;

  std::vector<std::string> actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
  }

 private:
  static std::string name(ChordModifier m) { return m == ChordModifier::Control ? "Control" : "Shift"; }
  std::optional<std::string> act(std::string what) {
    std::lock_guard lock(mutex_);
    const int index = count_++;
    if (fail_at_ && *fail_at_ == index) {
      actions_.push_back(what + " (failed)");
      return std::string("no such device");
    }
    actions_.push_back(std::move(what));
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::optional<int> fail_at_;
  int count_ = 0;
  std::vector<std::string> actions_;
  std::vector<HeldKey> held_;
};

// A clipboard held in memory. Applications are simulated by read_text() (a paste reading the
// lazily offered text) and copy_from_other_program().
class MemoryClipboard final : public PasteClipboard {
 public:
  SavedClipboard save() override {
    std::lock_guard lock(mutex_);
    if (lazy_text_) return SavedClipboard{{{"text/plain;charset=utf-8", *lazy_text_}}};
    return content_;
  }
  void restore(const SavedClipboard& saved) override {
    std::lock_guard lock(mutex_);
    take_ownership();
    content_ = saved;
    ++restores_;
    changed_.notify_all();
  }
  std::optional<std::string> write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (refuse_writes_) return std::string("Failed to write to clipboard: refused");
    take_ownership();
    content_ = SavedClipboard{{{"text/plain;charset=utf-8", text}}};
    return std::nullopt;
  }
  std::variant<std::int64_t, std::string> publish_lazy(const std::string& text,
                                                       std::shared_ptr<LazyTextObserver> observer) override {
    std::lock_guard lock(mutex_);
    if (refuse_lazy_) return std::string("the clipboard cannot be owned");
    take_ownership();
    lazy_text_ = text;
    observer_ = std::move(observer);
    content_ = {};
    return change_count_;
  }
  std::int64_t change_count() override {
    std::lock_guard lock(mutex_);
    return change_count_;
  }

  // A paste in the target application (or a read by `reader`): the lazily offered text, served now.
  std::optional<std::string> read_text(ClipboardReader reader = ClipboardReader::Target) {
    std::shared_ptr<LazyTextObserver> observer;
    std::optional<std::string> text;
    {
      std::lock_guard lock(mutex_);
      observer = observer_;
      text = lazy_text_;
    }
    if (observer) observer->text_served(reader);
    return text;
  }
  void copy_from_other_program(const std::string& text) {
    std::lock_guard lock(mutex_);
    take_ownership();
    content_ = SavedClipboard{{{"text/plain;charset=utf-8", text}}};
  }
  void set(SavedClipboard content) {
    std::lock_guard lock(mutex_);
    take_ownership();
    content_ = std::move(content);
  }
  SavedClipboard content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }
  int restores() const {
    std::lock_guard lock(mutex_);
    return restores_;
  }
  void wait_for_restores(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return restores_ >= count; });
  }
  void refuse_lazy() { refuse_lazy_ = true; }
  void refuse_writes() { refuse_writes_ = true; }

 private:
  // Whoever held the clipboard loses it.
  void take_ownership() {
    ++change_count_;
    if (observer_) {
      auto lost = std::move(observer_);
      lost->ownership_lost();
    }
    lazy_text_.reset();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  SavedClipboard content_;
  std::optional<std::string> lazy_text_;
  std::shared_ptr<LazyTextObserver> observer_;
  std::int64_t change_count_ = 1;
  int restores_ = 0;
  bool refuse_lazy_ = false;
  bool refuse_writes_ = false;
};

// A focused object's text, which the test changes as a paste into it would.
class ScriptedText final : public TargetText {
 public:
  explicit ScriptedText(TextMark mark) : mark_(mark) {}
  std::optional<TextMark> mark() override {
    std::lock_guard lock(mutex_);
    return mark_;
  }
  void set(TextMark mark) {
    std::lock_guard lock(mutex_);
    mark_ = mark;
  }

 private:
  std::mutex mutex_;
  TextMark mark_;
};

// The focused application as an accessibility bus names it (none: it names nothing).
class NamedFocus final : public FocusedTargetSource {
 public:
  explicit NamedFocus(std::optional<FocusedTarget> target) : target_(std::move(target)) {}
  std::optional<FocusedTarget> focused() override {
    std::lock_guard lock(mutex_);
    ++asked_;
    return target_;
  }
  int asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<FocusedTarget> target_;
  int asked_ = 0;
};

}  // namespace quorvel::input::testing

namespace quorvel::input {
inline void PrintTo(const SavedClipboard& saved, std::ostream* os) {
  for (const auto& item : saved.items) *os << "[" << item.type << ": " << item.bytes.size() << " bytes \"" << item.bytes.substr(0, 40) << "\"]";
  if (saved.items.empty()) *os << "(empty)";
}
}  // namespace quorvel::input

namespace quorvel::input::testing {

inline SavedClipboard text_content(const std::string& text) {
  return SavedClipboard{{{"text/plain;charset=utf-8", text}}};
}

}  // namespace quorvel::input::testing
