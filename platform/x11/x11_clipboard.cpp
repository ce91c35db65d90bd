#include "x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/log.h"
#include "x11/x11_error_trap.h"
#include "x11/x11_window_client.h"

namespace quorvel::platform::x11 {

namespace {

constexpr quorvel::core::log::Logger kLog{"quorvel_lib::clipboard"};

// Targets about the selection itself, never saved as content.
constexpr const char* kMetaTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR"};
// The text targets a lazily offered text answers, the first one being the type written.
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
// The text targets a save keeps, the first one offered winning.
constexpr const char* kSavedTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};

// Asks clipboard managers and history tools not to keep the entry.
constexpr const char* kPasswordHint = "x-kde-passwordManagerHint";

// The ISO Latin-1 bytes of a UTF-8 text, which STRING carries; none when the text holds a
// character outside Latin-1 or is not valid UTF-8.
std::optional<std::string> latin1_from_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::variant<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::open(const std::string& display_name,
                                                                         ClipboardTimings timings,
                                                                         const char* selection) {
  install_x11_error_handler();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return fmt::format("Cannot open the X display '{}'", display_name);
  survive_connection_loss(display, nullptr);
  int error_base = 0, event_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return std::string("The X server has no XFixes extension");
  }
  auto thread = X11ConnectionThread::create();
  if (auto* failure = std::get_if<std::string>(&thread)) {
    XCloseDisplay(display);
    return *failure;
  }
  auto clipboard = std::unique_ptr<X11Clipboard>(
      new X11Clipboard(display, std::move(std::get<std::unique_ptr<X11ConnectionThread>>(thread)), timings, selection));
  clipboard->xfixes_event_base_ = event_base;
  XFixesSelectSelectionInput(display, clipboard->window_, clipboard->selection_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(display, False);
  clipboard->thread_->start(display, [c = clipboard.get()](XEvent& event) { c->handle(event); });
  return clipboard;
}

X11Clipboard::X11Clipboard(Display* display, std::unique_ptr<X11ConnectionThread> thread,
                           ClipboardTimings timings, const char* selection)
    : display_(display), thread_(std::move(thread)), timings_(timings) {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  selection_ = atom(selection);
  clipboard_atom_ = atom("CLIPBOARD");
  targets_ = atom("TARGETS");
  utf8_ = atom("UTF8_STRING");
  text_plain_utf8_ = atom("text/plain;charset=utf-8");
  incr_ = atom("INCR");
  multiple_ = atom("MULTIPLE");
  property_ = atom("QUORVEL_CLIPBOARD");
  hint_ = atom(kPasswordHint);
}

X11Clipboard::~X11Clipboard() {
  thread_->run([&] { hand_over(); });
  thread_->stop();
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Atom X11Clipboard::atom(const char* name) { return XInternAtom(display_, name, False); }

std::string X11Clipboard::atom_name(Atom a) {
  char* name = XGetAtomName(display_, a);
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

void X11Clipboard::handle(XEvent& event) {
  const auto now = std::chrono::steady_clock::now();
  if (!transfers_.empty())
    end_transfers([&](const Transfer& t) { return now - t.last_chunk >= timings_.transfer_idle_limit; });
  if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
    if (notify.selection == selection_) ++change_count_;
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      answer_request(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == selection_ && owned_) {
        auto lost = std::move(owned_);
        owned_.reset();
        if (lost->observer) lost->observer->ownership_lost();
      }
      break;
    case PropertyNotify:
      if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
      break;
    case DestroyNotify:
      end_transfers([&](const Transfer& t) { return t.requestor == event.xdestroywindow.window; });
      break;
    default:
      break;
  }
}

void X11Clipboard::answer_request(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  const Atom property = request.property == None ? request.target : request.property;

  if (owned_ && request.selection == selection_) {
    if (request.target == multiple_) {
      if (serve_multiple(request.requestor, property)) reply.property = property;
    } else if (serve(request.requestor, request.target, property)) {
      reply.property = property;
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

bool X11Clipboard::serve(Window requestor, Atom target_atom, Atom property) {
  const std::string target = atom_name(target_atom);
  if (target_atom == targets_) {
    std::vector<Atom> offered{targets_, multiple_};
    if (owned_->lazy_text) {
      const bool latin1 = latin1_from_utf8(*owned_->lazy_text).has_value();
      for (const char* t : kTextTargets) {
        if (latin1 || std::strcmp(t, "STRING") != 0) offered.push_back(atom(t));
      }
      offered.push_back(hint_);
    }
    for (const auto& item : owned_->items) offered.push_back(atom(item.type.c_str()));
    X11ErrorTrap trap(display_);
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
    return trap.sync() == Success;
  }
  if (owned_->lazy_text && target == kPasswordHint) {
    // A marker: no read of the text.
    return write_property(requestor, property, target_atom, "secret");
  }
  if (owned_->lazy_text &&
      std::any_of(std::begin(kTextTargets), std::end(kTextTargets), [&](const char* t) { return target == t; })) {
    if (target == "STRING") {
      // Not offered when the text does not fit Latin-1: refused rather than garbled.
      const auto latin1 = latin1_from_utf8(*owned_->lazy_text);
      if (!latin1) return false;
      note_read(requestor);
      return write_property(requestor, property, XA_STRING, *latin1);
    }
    note_read(requestor);
    const Atom type = target_atom == atom("TEXT") ? utf8_ : target_atom;
    return write_property(requestor, property, type, *owned_->lazy_text);
  }
  for (const auto& item : owned_->items) {
    if (item.type == target) return write_property(requestor, property, target_atom, item.bytes);
  }
  return false;
}

void X11Clipboard::note_read(Window requestor) {
  if (!owned_->observer) return;
  input::ClipboardReader reader = input::ClipboardReader::Unknown;
  if (owned_->target_client) {
    reader = client_of_window(display_, requestor) == *owned_->target_client ? input::ClipboardReader::Target
                                                                              : input::ClipboardReader::Other;
  }
  owned_->observer->text_served(reader);
}

bool X11Clipboard::serve_multiple(Window requestor, Atom property) {
  // The property holds (target, property) pairs; a pair that cannot be served gets None.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  {
    X11ErrorTrap trap(display_);
    XGetWindowProperty(display_, requestor, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    if (trap.sync() != Success || !data || format != 32) {
      if (data) XFree(data);
      return false;
    }
  }
  std::vector<long> pairs(count);
  std::memcpy(pairs.data(), data, count * sizeof(long));
  XFree(data);
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (!serve(requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1]))) pairs[i + 1] = None;
  }
  X11ErrorTrap trap(display_);
  XChangeProperty(display_, requestor, property, type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  return trap.sync() == Success;
}

bool X11Clipboard::write_property(Window requestor, Atom property, Atom type, const std::string& data) {
  if (data.size() <= timings_.chunk_bytes) {
    X11ErrorTrap trap(display_);
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    return trap.sync() == Success;
  }
  // Large data goes in chunks, each sent once the requestor has deleted the previous one; a new
  // request on the same property replaces an unfinished transfer, and a destroyed requestor ends
  // its own.
  end_transfers([&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  X11ErrorTrap trap(display_);
  XSelectInput(display_, requestor, PropertyChangeMask | StructureNotifyMask);
  long size = static_cast<long>(data.size());
  XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                  1);
  if (trap.sync() != Success) return false;
  transfers_.push_back({requestor, property, type, data, 0, std::chrono::steady_clock::now()});
  return true;
}

void X11Clipboard::continue_transfer(const XPropertyEvent& event) {
  const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (it == transfers_.end()) return;
  const std::size_t n = std::min(timings_.chunk_bytes, it->data.size() - it->offset);
  bool failed = false;
  {
    X11ErrorTrap trap(display_);
    XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
    failed = trap.sync() != Success;
  }
  it->offset += n;
  it->last_chunk = std::chrono::steady_clock::now();
  // The zero-length chunk after the data ends the transfer.
  if (n == 0 || failed) {
    end_transfers([&](const Transfer& t) { return t.requestor == event.window && t.property == event.atom; });
  }
}

void X11Clipboard::end_transfers(const std::function<bool(const Transfer&)>& drop) {
  std::vector<Window> ended;
  std::erase_if(transfers_, [&](const Transfer& t) {
    if (!drop(t)) return false;
    ended.push_back(t.requestor);
    return true;
  });
  if (ended.empty()) return;
  // A requestor already gone makes these fail, which does not matter.
  X11ErrorTrap trap(display_);
  for (const Window requestor : ended) {
    const bool still_served =
        std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_served) XSelectInput(display_, requestor, NoEventMask);
  }
  trap.sync();
}

Time X11Clipboard::server_time() {
  // A zero-length append makes the server send a PropertyNotify carrying its time.
  XChangeProperty(display_, window_, property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(display_);
  auto event = wait_for([&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
           e.xproperty.state == PropertyNewValue;
  });
  return event ? event->xproperty.time : CurrentTime;
}

std::optional<std::string> X11Clipboard::take(std::optional<Offer> offer) {
  std::optional<std::string> failure;
  thread_->run([&] {
    if (owned_ && owned_->observer) {
      auto replaced = std::move(owned_->observer);
      replaced->ownership_lost();
    }
    owned_ = std::move(offer);
    const Window owner = owned_ ? window_ : None;
    XSetSelectionOwner(display_, selection_, owner, server_time());
    if (XGetSelectionOwner(display_, selection_) != owner) {
      owned_.reset();
      failure = "the X server did not hand over the clipboard";
      return;
    }
    // Our own change is counted before the caller learns the count.
    const auto own_change = wait_for([&](const XEvent& e) {
      if (e.type != xfixes_event_base_ + XFixesSelectionNotify) return false;
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      return notify.selection == selection_ && notify.owner == owner;
    });
    if (own_change) ++change_count_;
    if (owned_->lazy_text && timings_.mirror_limit.count() > 0) await_mirror();
  });
  return failure;
}

void X11Clipboard::await_mirror() {
  const auto until = std::chrono::steady_clock::now() + timings_.mirror_limit;
  const auto is_text_request = [&](const XEvent& e) {
    if (e.type != SelectionRequest || e.xselectionrequest.selection != selection_) return false;
    const std::string target = atom_name(e.xselectionrequest.target);
    return std::any_of(std::begin(kTextTargets), std::end(kTextTargets), [&](const char* t) { return target == t; });
  };
  // Other requests (the targets first) are answered on the way.
  if (auto request = wait_for(is_text_request, until)) handle(*request);
}

std::optional<XEvent> X11Clipboard::wait_for(const std::function<bool(const XEvent&)>& wanted,
                                             std::optional<std::chrono::steady_clock::time_point> until) {
  auto deadline = until.value_or(std::chrono::steady_clock::now() + timings_.conversion_limit);
  if (save_deadline_) deadline = std::min(deadline, *save_deadline_);
  const int x_fd = ConnectionNumber(display_);
  while (true) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (wanted(event)) return event;
      handle(event);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{x_fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

std::optional<std::string> X11Clipboard::convert(Atom target, Atom& type) {
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, selection_, target, property_, window_, CurrentTime);
  XFlush(display_);
  auto notify = wait_for([&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.target == target;
  });
  if (!notify || notify->xselection.property == None) return std::nullopt;

  auto read_property = [&](std::string& out, Atom& got_type) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &got_type, &format,
                           &count, &after, &data) != Success) {
      return false;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data) {
      out.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return true;
  };
  std::string bytes;
  if (!read_property(bytes, type)) return std::nullopt;
  if (type != incr_) return bytes;
  // Incremental: each new value is a chunk; an empty one ends the data.
  std::string all;
  while (true) {
    auto chunk_ready = wait_for([&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
             e.xproperty.state == PropertyNewValue;
    });
    if (!chunk_ready) return std::nullopt;
    std::string chunk;
    if (!read_property(chunk, type)) return std::nullopt;
    if (chunk.empty()) return all;
    all += chunk;
  }
}

void X11Clipboard::hand_over() {
  const Atom manager = atom("CLIPBOARD_MANAGER");
  if (!owned_ || selection_ != clipboard_atom_ || XGetSelectionOwner(display_, selection_) != window_ ||
      XGetSelectionOwner(display_, manager) == None) {
    return;
  }
  // The manager asks for the targets listed in the property, then answers SAVE_TARGETS.
  std::vector<Atom> wanted;
  if (owned_->lazy_text) wanted = {utf8_, text_plain_utf8_};
  for (const auto& item : owned_->items) wanted.push_back(atom(item.type.c_str()));
  const Atom save_targets = atom("SAVE_TARGETS");
  XChangeProperty(display_, window_, property_, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(wanted.data()), static_cast<int>(wanted.size()));
  XConvertSelection(display_, manager, save_targets, property_, window_, CurrentTime);
  XFlush(display_);
  const auto done = wait_for(
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.selection == manager && e.xselection.target == save_targets;
      },
      std::chrono::steady_clock::now() + timings_.hand_over_limit);
  if (!done || done->xselection.property == None) {
    kLog.warn("The clipboard manager did not take over the clipboard; it ends with this program");
  } else {
    kLog.info("Handed the clipboard to the clipboard manager");
  }
}

input::SavedClipboard X11Clipboard::save() {
  input::SavedClipboard saved;
  thread_->run([&] {
    // Whatever the server sent before now (a SelectionClear, say) is handled first.
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (owned_) {
      if (owned_->lazy_text) saved.items.push_back({"UTF8_STRING", *owned_->lazy_text});
      for (const auto& item : owned_->items) saved.items.push_back(item);
      return;
    }
    if (XGetSelectionOwner(display_, selection_) == None) return;
    Atom type = None;
    auto targets = convert(targets_, type);
    if (!targets || type != XA_ATOM) return;
    std::vector<Atom> offered(targets->size() / sizeof(long));
    for (std::size_t i = 0; i < offered.size(); ++i) {
      long value = 0;
      std::memcpy(&value, targets->data() + i * sizeof(long), sizeof(long));
      offered[i] = static_cast<Atom>(value);
    }
    // The text and one image (PNG when offered): an owner offering dozens of encodings is not
    // asked for each one while the paste waits.
    std::vector<std::string> names;
    for (Atom target : offered) names.push_back(atom_name(target));
    std::vector<std::string> wanted;
    for (const char* text : kSavedTextTargets) {
      if (std::find(names.begin(), names.end(), text) != names.end()) {
        wanted.emplace_back(text);
        break;
      }
    }
    if (std::find(names.begin(), names.end(), "image/png") != names.end()) {
      wanted.emplace_back("image/png");
    } else if (auto image = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("image/"); });
               image != names.end()) {
      wanted.push_back(*image);
    }
    save_deadline_ = std::chrono::steady_clock::now() + timings_.save_limit;
    for (const std::string& name : wanted) {
      Atom got = None;
      if (auto bytes = convert(atom(name.c_str()), got)) {
        saved.items.push_back({name, std::move(*bytes)});
      } else {
        kLog.warn("The clipboard owner did not deliver {} in time; it is not saved", name);
      }
    }
    save_deadline_.reset();
  });
  return saved;
}

void X11Clipboard::restore(const input::SavedClipboard& saved) {
  if (saved.empty()) {
    take(std::nullopt);
    return;
  }
  take(Offer{saved.items, std::nullopt, nullptr});
}

std::optional<std::string> X11Clipboard::write_text(const std::string& text) {
  Offer offer;
  const auto latin1 = latin1_from_utf8(text);
  for (const char* t : kTextTargets) {
    // STRING is Latin-1: offered converted, or not at all when the text does not fit it.
    if (std::strcmp(t, "STRING") == 0) {
      if (latin1) offer.items.push_back({t, *latin1});
      continue;
    }
    offer.items.push_back({t, text});
  }
  if (auto failure = take(std::move(offer))) return fmt::format("Failed to write to clipboard: {}", *failure);
  return std::nullopt;
}

std::variant<std::int64_t, std::string> X11Clipboard::publish_lazy(const std::string& text,
                                                                   std::shared_ptr<input::LazyTextObserver> observer) {
  // The focus is read on the clipboard's own connection, as the requests will be.
  std::optional<XID> target;
  thread_->run([&] { target = focused_window_client(display_); });
  if (auto failure = take(Offer{{}, text, std::move(observer), target})) return *failure;
  return change_count_.load();
}

}  // namespace quorvel::platform::x11
