#include "input/paste/paste_clipboard.h"

namespace quorvel::input {

bool SavedClipboard::holds_image() const {
  for (const ClipboardItem& item : items) {
    if (item.type.starts_with("image/")) return true;
  }
  return false;
}

}  // namespace quorvel::input
