#include "wayland/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <string_view>
#include <thread>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {

struct WaylandClipboard::Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;
};

struct WaylandClipboard::Source {
  zwlr_data_control_source_v1* proxy = nullptr;
  std::vector<input::ClipboardItem> items;
  std::optional<std::string> lazy_text;
  std::shared_ptr<input::LazyTextObserver> observer;
};

namespace {

// The text types a text is offered under, the preferred one first.
constexpr std::array<std::string_view, 5> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                     "STRING", "TEXT"};
// Asks clipboard managers (KDE's, and those that follow it) not to keep the entry.
constexpr std::string_view kPasswordManagerHint = "x-kde-passwordManagerHint";

bool is_text_type(std::string_view type) {
  return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end();
}

WaylandClipboard& clipboard_of(void* data) { return *static_cast<WaylandClipboard*>(data); }

void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* mime_type) {
  clipboard_of(data).offer_type(offer, mime_type);
}
constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  clipboard_of(data).offer_made(offer);
}
void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  clipboard_of(data).selection_changed(offer, WaylandClipboard::Selection::Clipboard);
}
void on_finished(void* data, zwlr_data_control_device_v1*) { clipboard_of(data).device_finished(); }
void on_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  clipboard_of(data).selection_changed(offer, WaylandClipboard::Selection::Primary);
}
constexpr zwlr_data_control_device_v1_listener kDeviceListener{on_data_offer, on_selection, on_finished,
                                                               on_primary_selection};

void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type, int fd) {
  clipboard_of(data).send_requested(source, mime_type, fd);
}
void on_cancelled(void* data, zwlr_data_control_source_v1* source) { clipboard_of(data).source_cancelled(source); }
constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

// Writes `bytes` to the reader's descriptor and closes it, on a thread of its own so a slow reader
// holds up no one; a reader that takes nothing for `limit` is given up.
void serve_in_background(int fd, std::string bytes, std::chrono::milliseconds limit) {
  std::thread([fd, bytes = std::move(bytes), limit] {
    // A reader that closes early must not end the process: SIGPIPE stays pending on this thread,
    // which ends with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
      const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      offset += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }).detach();
}

struct PendingRead {
  std::string type;
  int fd;
  std::string bytes;
  bool done = false;
};

// Reads every pipe to its end, until `deadline`; a pipe not finished by then is dropped.
void read_all(std::vector<PendingRead>& reads, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    std::vector<pollfd> fds;
    std::vector<PendingRead*> owners;
    for (auto& r : reads) {
      if (r.done) continue;
      fds.push_back({r.fd, POLLIN, 0});
      owners.push_back(&r);
    }
    if (fds.empty()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[16384];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        owners[i]->bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->done = true;
      }
    }
  }
  for (auto& r : reads) {
    if (!r.done) r.bytes.clear();
    r.done = true;
  }
}

}  // namespace

std::variant<std::unique_ptr<WaylandClipboard>, std::string> WaylandClipboard::open(
    std::shared_ptr<WaylandConnection> connection, WaylandClipboardTimings timings, Selection selection) {
  const auto& globals = connection->globals();
  if (!globals.data_control) return std::string("the compositor offers no clipboard data control");
  if (!globals.seat) return std::string("the compositor announces no seat");
  if (selection == Selection::Primary &&
      globals.data_control_version < ZWLR_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION_SINCE_VERSION)
    return std::string("the compositor's data control has no primary selection");
  std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard(connection, timings, selection));
  auto* raw = clipboard.get();
  connection->run([&] {
    raw->device_ = zwlr_data_control_manager_v1_get_data_device(globals.data_control, globals.seat);
    zwlr_data_control_device_v1_add_listener(raw->device_, &kDeviceListener, raw);
    // The current selection is announced before the roundtrip ends.
    wl_display_roundtrip(connection->display());
  });
  return clipboard;
}

WaylandClipboard::WaylandClipboard(std::shared_ptr<WaylandConnection> connection, WaylandClipboardTimings timings,
                                   Selection selection)
    : connection_(std::move(connection)), timings_(timings), selection_kind_(selection) {}

WaylandClipboard::~WaylandClipboard() {
  connection_->run([&] {
    drop_source(owned_);
    for (auto& offer : offers_) zwlr_data_control_offer_v1_destroy(offer->proxy);
    offers_.clear();
    if (selection_) zwlr_data_control_offer_v1_destroy(selection_->proxy);
    selection_.reset();
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    device_ = nullptr;
    wl_display_roundtrip(connection_->display());
  });
}

void WaylandClipboard::offer_made(zwlr_data_control_offer_v1* offer) {
  auto made = std::make_unique<Offer>();
  made->proxy = offer;
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
  offers_.push_back(std::move(made));
}

void WaylandClipboard::offer_type(zwlr_data_control_offer_v1* offer, const char* mime_type) {
  for (auto& o : offers_) {
    if (o->proxy == offer) o->types.emplace_back(mime_type);
  }
}

void WaylandClipboard::selection_changed(zwlr_data_control_offer_v1* offer, Selection selection) {
  if (selection != selection_kind_) {
    // The other selection's offer, which this owner does not keep.
    std::erase_if(offers_, [&](const std::unique_ptr<Offer>& o) {
      if (o->proxy != offer) return false;
      zwlr_data_control_offer_v1_destroy(o->proxy);
      return true;
    });
    return;
  }
  if (selection_) zwlr_data_control_offer_v1_destroy(selection_->proxy);
  selection_.reset();
  // Offers announced before this one were superseded.
  for (auto& o : offers_) {
    if (o->proxy == offer) {
      selection_ = std::move(o);
    } else {
      zwlr_data_control_offer_v1_destroy(o->proxy);
    }
  }
  offers_.clear();
  ++change_count_;
}

void WaylandClipboard::device_finished() {
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  device_ = nullptr;
}

void WaylandClipboard::send_requested(zwlr_data_control_source_v1* source, const char* mime_type, int fd) {
  if (!owned_ || owned_->proxy != source) {
    ::close(fd);
    return;
  }
  const std::string_view type(mime_type);
  if (owned_->lazy_text && is_text_type(type)) {
    serve_in_background(fd, *owned_->lazy_text, timings_.serve_limit);
    // Data control names no requestor, so a clipboard manager's read looks like the paste's.
    if (owned_->observer) owned_->observer->text_served(input::ClipboardReader::Unknown);
    return;
  }
  if (type == kPasswordManagerHint) {
    serve_in_background(fd, "secret", timings_.serve_limit);
    return;
  }
  for (const auto& item : owned_->items) {
    if (item.type == type || (is_text_type(type) && is_text_type(item.type))) {
      serve_in_background(fd, item.bytes, timings_.serve_limit);
      return;
    }
  }
  ::close(fd);
}

void WaylandClipboard::source_cancelled(zwlr_data_control_source_v1* source) {
  if (!owned_ || owned_->proxy != source) {
    zwlr_data_control_source_v1_destroy(source);
    return;
  }
  auto lost = std::move(owned_);
  if (lost->observer) lost->observer->ownership_lost();
  zwlr_data_control_source_v1_destroy(lost->proxy);
}

void WaylandClipboard::drop_source(std::unique_ptr<Source>& source) {
  if (!source) return;
  zwlr_data_control_source_v1_destroy(source->proxy);
  source.reset();
}

bool WaylandClipboard::take(std::vector<input::ClipboardItem> items, std::optional<std::string> lazy_text,
                            std::shared_ptr<input::LazyTextObserver> observer) {
  bool taken = false;
  connection_->run([&] {
    if (!device_ || connection_->lost()) return;
    if (owned_ && owned_->observer) {
      auto replaced = std::move(owned_->observer);
      replaced->ownership_lost();
    }
    drop_source(owned_);
    const bool empty = items.empty() && !lazy_text;
    const auto set = selection_kind_ == Selection::Primary ? zwlr_data_control_device_v1_set_primary_selection
                                                           : zwlr_data_control_device_v1_set_selection;
    if (empty) {
      set(device_, nullptr);
    } else {
      auto source = std::make_unique<Source>();
      source->proxy = zwlr_data_control_manager_v1_create_data_source(connection_->globals().data_control);
      zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, this);
      const bool has_text = lazy_text || std::any_of(items.begin(), items.end(), [](const input::ClipboardItem& i) {
                              return is_text_type(i.type);
                            });
      if (has_text) {
        for (auto type : kTextTypes) zwlr_data_control_source_v1_offer(source->proxy, std::string(type).c_str());
      }
      for (const auto& item : items) {
        if (!is_text_type(item.type)) zwlr_data_control_source_v1_offer(source->proxy, item.type.c_str());
      }
      if (lazy_text) zwlr_data_control_source_v1_offer(source->proxy, std::string(kPasswordManagerHint).c_str());
      source->items = std::move(items);
      source->lazy_text = std::move(lazy_text);
      source->observer = std::move(observer);
      set(device_, source->proxy);
      owned_ = std::move(source);
    }
    // Our own change is counted before the caller learns the count.
    taken = wl_display_roundtrip(connection_->display()) >= 0;
  });
  return taken;
}

input::SavedClipboard WaylandClipboard::save() {
  std::vector<PendingRead> reads;
  connection_->run([&] {
    if (!selection_) return;
    const auto& types = selection_->types;
    std::vector<std::string> wanted;
    for (auto text : kTextTypes) {
      if (std::find(types.begin(), types.end(), text) != types.end()) {
        wanted.emplace_back(text);
        break;
      }
    }
    const auto image = std::find_if(types.begin(), types.end(), [](const std::string& t) { return t.rfind("image/", 0) == 0; });
    if (image != types.end()) wanted.push_back(*image);
    for (const auto& type : wanted) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) continue;
      zwlr_data_control_offer_v1_receive(selection_->proxy, type.c_str(), fds[1]);
      ::close(fds[1]);
      reads.push_back({type, fds[0], {}});
    }
  });
  read_all(reads, std::chrono::steady_clock::now() + timings_.save_limit);
  input::SavedClipboard saved;
  for (auto& r : reads) {
    ::close(r.fd);
    if (!r.bytes.empty()) saved.items.push_back({r.type, std::move(r.bytes)});
  }
  return saved;
}

void WaylandClipboard::restore(const input::SavedClipboard& saved) { take(saved.items, std::nullopt, nullptr); }

std::optional<std::string> WaylandClipboard::write_text(const std::string& text) {
  if (!take({{std::string(kTextTypes[0]), text}}, std::nullopt, nullptr))
    return std::string("Failed to write to clipboard: the compositor's data control is gone");
  return std::nullopt;
}

std::variant<std::int64_t, std::string> WaylandClipboard::publish_lazy(
    const std::string& text, std::shared_ptr<input::LazyTextObserver> observer) {
  if (!take({}, text, std::move(observer))) return std::string("the compositor's data control is gone");
  return change_count_.load();
}

}  // namespace quorvel::platform::wayland
