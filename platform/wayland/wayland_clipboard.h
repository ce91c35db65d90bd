#pragma once

// The Wayland clipboard through the compositor's data-control protocol (wlroots compositors, KDE
// Plasma), which lets a program without a focused window own and read the selection (CLIPBOARD,
// or the primary selection where the protocol's version 2 offers it). It serves
// what it holds on request, offers a text lazily with the password-manager hint so clipboard
// managers skip it, reports reads and the loss of ownership, and counts owner changes. Saving
// reads the text and one image of the current owner.
//
//   auto clipboard = std::get<0>(WaylandClipboard::open(connection));
//   clipboard->publish_lazy("hello", observer);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/paste/paste_clipboard.h"
#include "wayland/wayland_connection.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace quorvel::platform::wayland {

struct WaylandClipboardTimings {
  // How long save() may wait for the current owner to hand over what it holds.
  std::chrono::milliseconds save_limit{1500};
  // How long a reader may take to accept what this owner serves.
  std::chrono::milliseconds serve_limit{5000};
};

class WaylandClipboard final : public input::PasteClipboard {
 public:
  enum class Selection : std::uint8_t { Clipboard, Primary };

  // Why it cannot be: the compositor offers no data control (or none of the primary selection),
  // or no seat.
  static std::variant<std::unique_ptr<WaylandClipboard>, std::string> open(std::shared_ptr<WaylandConnection> connection,
                                                                          WaylandClipboardTimings timings = {},
                                                                          Selection selection = Selection::Clipboard);
  ~WaylandClipboard() override;
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;

  input::SavedClipboard save() override;
  void restore(const input::SavedClipboard& saved) override;
  std::optional<std::string> write_text(const std::string& text) override;
  std::variant<std::int64_t, std::string> publish_lazy(const std::string& text,
                                                       std::shared_ptr<input::LazyTextObserver> observer) override;
  std::int64_t change_count() override { return change_count_.load(); }

  // Listener entry points (connection thread).
  struct Offer;
  struct Source;
  void offer_made(zwlr_data_control_offer_v1* offer);
  void offer_type(zwlr_data_control_offer_v1* offer, const char* mime_type);
  void selection_changed(zwlr_data_control_offer_v1* offer, Selection selection);
  void device_finished();
  void send_requested(zwlr_data_control_source_v1* source, const char* mime_type, int fd);
  void source_cancelled(zwlr_data_control_source_v1* source);

 private:
  WaylandClipboard(std::shared_ptr<WaylandConnection> connection, WaylandClipboardTimings timings, Selection selection);
  // Takes the selection for `items` (none: clears it); false when the compositor is gone.
  bool take(std::vector<input::ClipboardItem> items, std::optional<std::string> lazy_text,
            std::shared_ptr<input::LazyTextObserver> observer);
  void drop_source(std::unique_ptr<Source>& source);

  std::shared_ptr<WaylandConnection> connection_;
  WaylandClipboardTimings timings_;
  Selection selection_kind_;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::atomic<std::int64_t> change_count_{0};

  // Connection thread only.
  std::vector<std::unique_ptr<Offer>> offers_;  // announced, not yet the selection
  std::unique_ptr<Offer> selection_;
  std::unique_ptr<Source> owned_;
};

}  // namespace quorvel::platform::wayland
