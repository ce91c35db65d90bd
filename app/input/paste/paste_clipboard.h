#pragma once

// What pasting needs of the system clipboard: saving and restoring everything it holds, writing a
// text, and offering a text lazily (served only when an application asks for it) while telling
// an observer about each read and about the loss of ownership.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::input {

// One representation of the clipboard content: its type (a MIME type or target name) and bytes.
struct ClipboardItem {
  std::string type;
  std::string bytes;
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// Every representation the clipboard offered; empty when it held nothing (or could not be read).
struct SavedClipboard {
  std::vector<ClipboardItem> items;
  bool empty() const { return items.empty(); }
  friend bool operator==(const SavedClipboard&, const SavedClipboard&) = default;
};

// Who asked for a lazily offered text, as far as the clipboard can tell: the application that
// had the focus when the text was offered (the paste's target), another program (a clipboard
// manager or a selection-sync tool reading every new clipboard), or a reader the clipboard cannot
// tell apart from the others.
enum class ClipboardReader { Target, Other, Unknown };

class LazyTextObserver {
 public:
  virtual ~LazyTextObserver() = default;
  // The text itself was handed to `reader` (not one of the marker types).
  virtual void text_served(ClipboardReader reader) = 0;
  // Another client took the clipboard over.
  virtual void ownership_lost() = 0;
};

class PasteClipboard {
 public:
  virtual ~PasteClipboard() = default;
  virtual SavedClipboard save() = 0;
  // Writes back what was saved; an empty save clears the clipboard. Errors are ignored.
  virtual void restore(const SavedClipboard& saved) = 0;
  // The error text ("Failed to write to clipboard: {}") when the text could not be written.
  virtual std::optional<std::string> write_text(const std::string& text) = 0;
  // Offers `text` lazily; the change count after taking the clipboard, or why it failed.
  virtual std::variant<std::int64_t, std::string> publish_lazy(const std::string& text,
                                                               std::shared_ptr<LazyTextObserver> observer) = 0;
  // Grows by one at every change of the clipboard's owner.
  virtual std::int64_t change_count() = 0;
};

}  // namespace quorvel::input
