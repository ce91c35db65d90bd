#pragma once

// A selection on X11 (CLIPBOARD, or PRIMARY for applications that paste it), owned from a
// connection and thread of its own: it serves what it holds on request (TARGETS, MULTIPLE, the
// text types, any saved representation; INCR for large data), offers a text lazily with a
// password-manager hint so clipboard managers skip it, reports reads and the loss of ownership,
// and counts owner changes through XFixes. Saving reads the text and one image of the current
// owner. At its end it hands what it holds on CLIPBOARD to a clipboard manager, when one runs.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/paste/paste_clipboard.h"
#include "x11/x11_connection_thread.h"

namespace quorvel::platform::x11 {

struct ClipboardTimings {
  // How long a conversion from another owner may take before save() gives up on it.
  std::chrono::milliseconds conversion_limit{1000};
  // How long a whole save() may take, slow owners and endless INCR transfers included.
  std::chrono::milliseconds save_limit{1500};
  // How long the end of the clipboard's owner may wait for a clipboard manager to take over
  // what it holds.
  std::chrono::milliseconds hand_over_limit{2000};
  // Largest property written at once; more goes out in INCR chunks.
  std::size_t chunk_bytes = 256 * 1024;
  // An INCR transfer we serve whose requestor takes no chunk for this long has given up; it is
  // dropped with its copy of the data.
  std::chrono::milliseconds transfer_idle_limit{5000};
  // How long a lazy offer may wait for the text's first read before it returns, when a Wayland
  // compositor mirrors this clipboard to its own windows (GNOME's XWayland): it reads the new
  // text once it has taken over the new owner, and a paste before that gets what it held
  // before. Zero: no wait (a plain X server, whose clients ask the owner itself).
  std::chrono::milliseconds mirror_limit{0};
};

class X11Clipboard final : public input::PasteClipboard {
 public:
  // `selection`: "CLIPBOARD" or "PRIMARY".
  static std::variant<std::unique_ptr<X11Clipboard>, std::string> open(const std::string& display_name,
                                                                       ClipboardTimings timings = {},
                                                                       const char* selection = "CLIPBOARD");
  ~X11Clipboard() override;

  input::SavedClipboard save() override;
  void restore(const input::SavedClipboard& saved) override;
  std::optional<std::string> write_text(const std::string& text) override;
  std::variant<std::int64_t, std::string> publish_lazy(const std::string& text,
                                                       std::shared_ptr<input::LazyTextObserver> observer) override;
  std::int64_t change_count() override { return change_count_.load(); }

 private:
  struct Offer {
    std::vector<input::ClipboardItem> items;  // by target name
    std::optional<std::string> lazy_text;
    std::shared_ptr<input::LazyTextObserver> observer;
    // The client whose window had the focus when the text was offered: the paste's target.
    std::optional<XID> target_client = std::nullopt;
  };
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t offset;
    std::chrono::steady_clock::time_point last_chunk;
  };

  X11Clipboard(Display* display, std::unique_ptr<X11ConnectionThread> thread, ClipboardTimings timings,
               const char* selection);

  void handle(XEvent& event);
  void answer_request(const XSelectionRequestEvent& request);
  // Writes what `target` asks for into the requestor's property; false when it is not held or
  // cannot be written.
  bool serve(Window requestor, Atom target, Atom property);
  // Tells the observer of a lazy text that `requestor` was handed it.
  void note_read(Window requestor);
  bool serve_multiple(Window requestor, Atom property);
  // A clipboard manager, when one runs, is asked to keep what this owner holds (SAVE_TARGETS).
  void hand_over();
  bool write_property(Window requestor, Atom property, Atom type, const std::string& data);
  void continue_transfer(const XPropertyEvent& event);
  // Ends the transfers `drop` selects, no longer watching their requestors.
  void end_transfers(const std::function<bool(const Transfer&)>& drop);
  // Waits, at most the mirror limit, for the offered text's first read, answering the requests
  // that come before it.
  void await_mirror();
  // Takes the clipboard for `offer` (none: no owner); an error text when the server refused.
  std::optional<std::string> take(std::optional<Offer> offer);
  Time server_time();
  // The next event matching `wanted`, handling every other one, until `until` (by default the
  // conversion limit from now) or the end of a save.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted,
                                 std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // While a save runs: when it has to end.
  std::optional<std::chrono::steady_clock::time_point> save_deadline_;
  std::optional<std::string> convert(Atom target, Atom& type);
  Atom atom(const char* name);
  std::string atom_name(Atom a);

  Display* display_;
  Window window_;
  std::unique_ptr<X11ConnectionThread> thread_;
  ClipboardTimings timings_;
  int xfixes_event_base_ = 0;
  Atom selection_, clipboard_atom_, targets_, multiple_, utf8_, text_plain_utf8_, incr_, property_, hint_;

  std::atomic<std::int64_t> change_count_{0};
  std::optional<Offer> owned_;  // X thread only
  std::vector<Transfer> transfers_;
};

}  // namespace quorvel::platform::x11
