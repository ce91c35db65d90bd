#include <X11/Xatom.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <vector>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include "testing/xvfb_display.h"
#include "core/log_capture.h"
#include "input/paste/reliable_paste.h"
#include "x11/x11_clipboard.h"
#include "x11/x11_synthetic_keyboard.h"
#include "x11_test_input.h"

#include <X11/extensions/Xfixes.h>

namespace quorvel::platform::x11 {
namespace {

using quorvel::platform::testing::XvfbDisplay;
using quorvel::platform::x11::testing::PastingWindow;

struct CountingObserver final : input::LazyTextObserver {
  void text_served(input::ClipboardReader) override { ++reads; }
  void ownership_lost() override { ++lost; }
  std::atomic<int> reads{0};
  std::atomic<int> lost{0};
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) {
      QUORVEL_MISSING_PREREQUISITE("xclip is not installed");
    }
    ClipboardTimings timings;
    timings.chunk_bytes = 64 * 1024;
    // Bounds only a broken peer here; a loaded machine may make xclip slow to answer.
    timings.conversion_limit = std::chrono::seconds(10);
    timings.save_limit = std::chrono::seconds(10);
    auto opened = X11Clipboard::open(xvfb_.name(), timings);
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    clipboard_ = std::move(std::get<0>(opened));
  }

  // Another program owns the clipboard with `data` of `type`: xclip, returning once it holds it.
  void copy_with_xclip(const std::string& data, const std::string& type = "UTF8_STRING") {
    const std::string file = ::quorvel::test_support::process_temp_path("xclip-input-") + std::to_string(owners_.size());
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
    const std::string command = "xclip -display " + xvfb_.name() + " -selection clipboard -quiet -t " + type +
                                " -i " + file + " 2>&1";
    // The server tells a watcher when xclip has become the owner.
    Display* watcher = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(watcher, nullptr);
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XFixesQueryExtension(watcher, &event_base, &error_base));
    XFixesSelectSelectionInput(watcher, DefaultRootWindow(watcher), XInternAtom(watcher, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(watcher, False);
    FILE* owner = ::popen(command.c_str(), "r");
    ASSERT_NE(owner, nullptr);
    owners_.push_back(owner);
    XEvent event;
    do {
      XNextEvent(watcher, &event);
    } while (event.type != event_base + XFixesSelectionNotify);
    XCloseDisplay(watcher);
  }

  // xclip on the private server reading the clipboard with `arguments`; its standard output.
  std::string xclip(const std::string& arguments) {
    const std::string command = "xclip -display " + xvfb_.name() + " -selection clipboard " + arguments;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }

  // Closed after the server is gone, which ends the xclip owners.
  struct Owners : std::vector<FILE*> {
    ~Owners() {
      for (FILE* f : *this) ::pclose(f);
    }
  } owners_;
  XvfbDisplay xvfb_;
  std::unique_ptr<X11Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, LazyTextIsServedOnRequestAndMarkersAreNoReads) {
  auto observer = std::make_shared<CountingObserver>();
  const auto before = clipboard_->change_count();
  auto published = clipboard_->publish_lazy("héllo", observer);
  ASSERT_EQ(published.index(), 0u) << std::get<1>(published);
  EXPECT_EQ(std::get<0>(published), before + 1);
  EXPECT_EQ(observer->reads.load(), 0) << "nothing is served before a read";

  const std::string targets = xclip("-o -t TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  EXPECT_EQ(xclip("-o -t x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(observer->reads.load(), 0) << "neither TARGETS nor the marker are reads";

  EXPECT_EQ(xclip("-o"), "héllo");
  EXPECT_EQ(xclip("-o -t UTF8_STRING"), "héllo");
  EXPECT_EQ(observer->reads.load(), 2);
}

// A compositor mirroring the clipboard (GNOME's XWayland) reads the new text once it has taken the
// new owner over; a lazy offer returns only then, so the keystroke after it meets the new text.
TEST_F(X11ClipboardTest, AMirroredOfferReturnsOnceTheMirrorHasReadTheText) {
  for (const auto limit : {std::chrono::milliseconds(20000), std::chrono::milliseconds(200)}) {
    const bool mirrored = limit > std::chrono::seconds(1);
    SCOPED_TRACE(mirrored ? "a mirror reads the text" : "no mirror: the offer returns at its limit");
    ClipboardTimings timings;
    timings.mirror_limit = limit;
    auto opened = X11Clipboard::open(xvfb_.name(), timings);
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    auto clipboard = std::move(std::get<0>(opened));
    const std::string text = mirrored ? "mirrored" : "unmirrored";
    std::string mirror_read;
    std::thread mirror([&] {
      if (!mirrored) return;
      // The mirror sees the new owner's targets, then reads the text.
      for (int i = 0; i < 400 && xclip("-o -t TARGETS").find("x-kde-passwordManagerHint") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      mirror_read = xclip("-o");
    });
    auto observer = std::make_shared<CountingObserver>();
    auto published = clipboard->publish_lazy(text, observer);
    ASSERT_EQ(published.index(), 0u) << std::get<1>(published);
    EXPECT_EQ(observer->reads.load(), mirrored ? 1 : 0) << "returned before the mirror's read";
    mirror.join();
    if (mirrored) {
      EXPECT_EQ(mirror_read, text);
    }
    EXPECT_EQ(xclip("-o"), text) << "the offer is served after the wait as before";
  }
}

TEST_F(X11ClipboardTest, StringCarriesLatin1OrIsNotOffered) {
  const struct {
    const char* text;
    std::optional<std::string> as_string;  // the STRING bytes; none when not offered
  } cases[] = {{"plain", "plain"}, {"héllo ×", "h\xe9llo \xd7"}, {"5 €", std::nullopt}, {"日本", std::nullopt}};
  // Both ways a text reaches the clipboard: the paste's lazy offer and the plain copy.
  for (const bool lazy : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lazy ? "lazy " : "copied ") + c.text);
      auto observer = std::make_shared<CountingObserver>();
      if (lazy) {
        ASSERT_EQ(clipboard_->publish_lazy(c.text, observer).index(), 0u);
      } else {
        ASSERT_EQ(clipboard_->write_text(c.text), std::nullopt);
      }
      const std::string targets = xclip("-o -t TARGETS");
      EXPECT_EQ(targets.find("\nSTRING\n") != std::string::npos || targets.starts_with("STRING\n"),
                c.as_string.has_value())
          << targets;
      EXPECT_EQ(xclip("-o -t STRING"), c.as_string.value_or(""));
      EXPECT_EQ(observer->reads.load(), lazy && c.as_string ? 1 : 0) << "a refused STRING is no read";
      EXPECT_EQ(xclip("-o -t UTF8_STRING"), c.text);
    }
  }
}

TEST_F(X11ClipboardTest, AnotherOwnerTakesTheClipboardAway) {
  auto observer = std::make_shared<CountingObserver>();
  auto published = clipboard_->publish_lazy("mine", observer);
  ASSERT_EQ(published.index(), 0u);
  copy_with_xclip("theirs");
  // Saving runs on the clipboard's thread, which has handled the SelectionClear by then.
  const auto saved = clipboard_->save();
  EXPECT_EQ(observer->lost.load(), 1);
  EXPECT_GT(clipboard_->change_count(), std::get<0>(published));
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.items.front(), (input::ClipboardItem{"UTF8_STRING", "theirs"}));
}

TEST_F(X11ClipboardTest, EveryRepresentationComesBackByteForByte) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 4096; ++i) png.push_back(static_cast<char>(i * 7));
  copy_with_xclip(png, "image/png");
  const input::SavedClipboard saved = clipboard_->save();
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(std::any_of(saved.items.begin(), saved.items.end(),
                          [](const input::ClipboardItem& item) { return item.type == "image/png"; }));

  auto observer = std::make_shared<CountingObserver>();
  ASSERT_EQ(clipboard_->publish_lazy("dictated", observer).index(), 0u);
  EXPECT_EQ(xclip("-o"), "dictated");
  clipboard_->restore(saved);
  EXPECT_EQ(xclip("-o -t image/png"), png);
  EXPECT_EQ(observer->lost.load(), 1) << "the restore replaced the lazy offer";

  clipboard_->restore({});
  EXPECT_TRUE(clipboard_->save().empty()) << "an empty save clears the clipboard";
}

TEST_F(X11ClipboardTest, LargeTextsGoInChunks) {
  std::string big;
  for (int i = 0; big.size() < 1'000'000; ++i) big += fmt::format("line {} of a long dictation\n", i);
  ASSERT_FALSE(clipboard_->write_text(big));
  EXPECT_EQ(xclip("-o"), big);
  // And a large text of another owner is read in chunks too.
  copy_with_xclip(big + "!");
  const auto saved = clipboard_->save();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.items.front().bytes, big + "!");
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersGivesAnEmptySave) {
  Display* silent = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);  // it owns the clipboard and will never read its requests

  ClipboardTimings timings;
  timings.conversion_limit = std::chrono::milliseconds(200);
  auto opened = X11Clipboard::open(xvfb_.name(), timings);
  ASSERT_EQ(opened.index(), 0u);
  // Without the limit this would wait for ever.
  EXPECT_TRUE(std::get<0>(opened)->save().empty());
  XCloseDisplay(silent);
}

// A client of the test's own that owns `selection` on a connection of its own and hands each of
// its events to a handler on a thread of its own until it ends. Declared last in its user, so
// that it ends first.
class SelectionClient {
 public:
  SelectionClient(const std::string& display_name, const char* selection)
      : display(XOpenDisplay(display_name.c_str())) {
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atom(selection), window, CurrentTime);
    XSync(display, False);
  }
  ~SelectionClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(display);
  }
  void serve(std::function<void(XEvent&)> handle) {
    thread_ = std::thread([this, handle = std::move(handle)] {
      while (!stop_) {
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          handle(event);
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, 10);
      }
    });
  }
  Atom atom(const std::string& name) const { return XInternAtom(display, name.c_str(), False); }
  // Tells the requestor that its request was answered in `property` (None: refused).
  void answer(const XSelectionRequestEvent& request, Atom property) const {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = property;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }

  Display* const display;
  Window window;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An owner such as an image editor: dozens of image encodings, the PNG one an INCR transfer that
// never ends. It records every target it is asked for.
class GreedyOwner {
 public:
  explicit GreedyOwner(const std::string& display_name) : client_(display_name, "CLIPBOARD") {
    targets_ = {client_.atom("TARGETS"), client_.atom("UTF8_STRING")};
    for (int i = 0; i < 24; ++i) targets_.push_back(client_.atom(fmt::format("image/x-encoding-{}", i)));
    targets_.push_back(client_.atom("image/png"));
    client_.serve([this](XEvent& event) { handle(event); });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void handle(XEvent& event) {
    if (event.type == PropertyNotify && endless_ && event.xproperty.window == endless_->first &&
        event.xproperty.atom == endless_->second && event.xproperty.state == PropertyDelete) {
      const std::string chunk(4096, 'x');  // one more chunk, for ever
      XChangeProperty(client_.display, endless_->first, endless_->second, client_.atom("image/png"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
      XFlush(client_.display);
    }
    if (event.type != SelectionRequest) return;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    char* name = XGetAtomName(client_.display, request.target);
    {
      std::lock_guard lock(mutex_);
      asked_.emplace_back(name);
    }
    XFree(name);
    Atom answered = request.property;
    if (request.target == client_.atom("TARGETS")) {
      XChangeProperty(client_.display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets_.data()), static_cast<int>(targets_.size()));
    } else if (request.target == client_.atom("UTF8_STRING")) {
      XChangeProperty(client_.display, request.requestor, request.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("theirs"), 6);
    } else if (request.target == client_.atom("image/png")) {
      XSelectInput(client_.display, request.requestor, PropertyChangeMask);
      long size = 1 << 30;
      XChangeProperty(client_.display, request.requestor, request.property, client_.atom("INCR"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      endless_ = std::pair{request.requestor, request.property};
    } else {
      answered = None;
    }
    client_.answer(request, answered);
  }

  std::vector<Atom> targets_;
  std::optional<std::pair<Window, Atom>> endless_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  SelectionClient client_;
};

TEST_F(X11ClipboardTest, ASaveKeepsTheTextAndOneImageAndEndsWithinItsLimit) {
  GreedyOwner owner(xvfb_.name());
  ClipboardTimings timings;
  timings.conversion_limit = std::chrono::milliseconds(5000);
  timings.save_limit = std::chrono::milliseconds(300);
  auto opened = X11Clipboard::open(xvfb_.name(), timings);
  ASSERT_EQ(opened.index(), 0u);
  // Without the limit the endless transfer would hold the save for ever.
  const input::SavedClipboard saved = std::get<0>(opened)->save();
  EXPECT_EQ(saved.items, (std::vector<input::ClipboardItem>{{"UTF8_STRING", "theirs"}}));
  EXPECT_EQ(owner.asked(), (std::vector<std::string>{"TARGETS", "UTF8_STRING", "image/png"}))
      << "one image encoding is asked for, not each of them";
}

// A client that reads the clipboard by hand, one INCR chunk at a time, so that it can stop
// half-way as a requestor that crashed or gave up does.
class ChunkReader {
 public:
  explicit ChunkReader(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    property_ = atom("READ_HERE");
  }
  ~ChunkReader() { XCloseDisplay(display_); }

  // Asks for `target` into `property`; the type of the reply (INCR for large data).
  std::string request(const char* target, Atom property) {
    XConvertSelection(display_, atom("CLIPBOARD"), atom(target), property, window_, CurrentTime);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != SelectionNotify);
    return type_of(property);
  }
  std::string start(const char* target) { return request(target, property_); }
  // Deletes the property, which asks for the next chunk, and waits for it; its bytes.
  std::string next_chunk() {
    XDeleteProperty(display_, window_, property_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (!(event.type == PropertyNotify && event.xproperty.atom == property_ &&
               event.xproperty.state == PropertyNewValue));
    return read();
  }
  // Every chunk to the empty one that ends the transfer.
  std::string rest() {
    std::string all;
    for (std::string chunk = next_chunk(); !chunk.empty(); chunk = next_chunk()) all += chunk;
    return all;
  }
  // Deletes the property and makes sure the owner has seen that (its answer to a later request
  // comes after): whether a chunk was written in reply.
  bool chunk_follows_deletion() {
    XDeleteProperty(display_, window_, property_);
    request("TARGETS", atom("SOMEWHERE_ELSE"));
    return type_of(property_) != "None";
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  std::string type_of(Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    if (data) XFree(data);
    if (type == None) return "None";
    char* name = XGetAtomName(display_, type);
    std::string out = name;
    XFree(name);
    return out;
  }
  std::string read() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, False, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    std::string out = data ? std::string(reinterpret_cast<const char*>(data), count) : std::string();
    if (data) XFree(data);
    return out;
  }

  Display* display_;
  Window window_;
  Atom property_;
};

TEST_F(X11ClipboardTest, AnUnfinishedTransferIsReplacedByTheNextRequestAndDroppedWhenIdle) {
  ClipboardTimings timings;
  timings.chunk_bytes = 1000;
  timings.transfer_idle_limit = std::chrono::milliseconds(100);
  auto opened = X11Clipboard::open(xvfb_.name(), timings);
  ASSERT_EQ(opened.index(), 0u);
  auto& clipboard = *std::get<0>(opened);
  const std::string first(5000, 'a'), second(3000, 'b');

  ChunkReader reader(xvfb_.name());
  ASSERT_FALSE(clipboard.write_text(first));
  ASSERT_EQ(reader.start("UTF8_STRING"), "INCR");
  EXPECT_EQ(reader.next_chunk(), std::string(1000, 'a'));
  // The reader gives up half-way and asks again on the same property for what is there now.
  ASSERT_FALSE(clipboard.write_text(second));
  ASSERT_EQ(reader.start("UTF8_STRING"), "INCR");
  EXPECT_EQ(reader.rest(), second) << "the abandoned transfer's chunks do not come in between";

  ASSERT_EQ(reader.start("UTF8_STRING"), "INCR");
  EXPECT_EQ(reader.next_chunk(), std::string(1000, 'b'));
  std::this_thread::sleep_for(timings.transfer_idle_limit + std::chrono::milliseconds(50));
  EXPECT_FALSE(reader.chunk_follows_deletion()) << "an idle transfer is dropped with its data";
}

// A clipboard manager: it owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS, fetches the listed
// targets from the clipboard's owner in one MULTIPLE request and keeps them.
class ClipboardManager {
 public:
  explicit ClipboardManager(const std::string& display_name) : client_(display_name, "CLIPBOARD_MANAGER") {
    client_.serve([this](XEvent& event) {
      if (event.type == SelectionRequest && event.xselectionrequest.target == client_.atom("SAVE_TARGETS"))
        keep(event.xselectionrequest);
    });
  }
  std::map<std::string, std::string> kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  // A property's items: bytes (format 8) or longs (format 32).
  struct Value {
    std::string bytes;
    std::vector<long> longs;
  };
  Value read(Window window, Atom property, bool remove) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(client_.display, window, property, 0, 1 << 20, remove, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    Value value;
    if (data && format == 32) {
      value.longs.resize(count);
      std::memcpy(value.longs.data(), data, count * sizeof(long));
    } else if (data) {
      value.bytes.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return value;
  }
  std::string name(Atom a) {
    char* n = XGetAtomName(client_.display, a);
    std::string out = n;
    XFree(n);
    return out;
  }
  void keep(const XSelectionRequestEvent& request) {
    std::vector<long> pairs;
    for (const long target : read(request.requestor, request.property, false).longs) {
      pairs.push_back(target);
      pairs.push_back(static_cast<long>(client_.atom("KEPT_" + std::to_string(pairs.size()))));
    }
    const Atom pairs_property = client_.atom("PAIRS");
    XChangeProperty(client_.display, client_.window, pairs_property, client_.atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(client_.display, client_.atom("CLIPBOARD"), client_.atom("MULTIPLE"), pairs_property,
                      client_.window, CurrentTime);
    XEvent event;
    do {
      XNextEvent(client_.display, &event);
    } while (event.type != SelectionNotify);
    const std::vector<long> served = read(client_.window, pairs_property, false).longs;
    for (std::size_t i = 0; i + 1 < served.size(); i += 2) {
      if (served[i + 1] == None) continue;
      const std::string bytes = read(client_.window, static_cast<Atom>(served[i + 1]), true).bytes;
      std::lock_guard lock(mutex_);
      kept_[name(static_cast<Atom>(served[i]))] = bytes;
    }
    client_.answer(request, request.property);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> kept_;
  SelectionClient client_;
};

TEST_F(X11ClipboardTest, AtItsEndTheClipboardIsHandedToAClipboardManager) {
  ClipboardManager manager(xvfb_.name());
  copy_with_xclip("previous");
  // As after a paste: the owner's content was saved and given back, so it lives here now.
  clipboard_->restore(clipboard_->save());
  clipboard_.reset();
  EXPECT_EQ(manager.kept(), (std::map<std::string, std::string>{{"UTF8_STRING", "previous"}}));
}

TEST_F(X11ClipboardTest, ReliablePasteReachesTheApplicationAndRestoresTheClipboard) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  copy_with_xclip("previous");
  PastingWindow target(xvfb_.name());

  input::KeyboardInputState input;
  auto keyboard = X11SyntheticKeyboard::open(xvfb_.name());
  ASSERT_EQ(keyboard.index(), 0u);
  input.keyboard = std::move(std::get<0>(keyboard));

  std::mutex m;
  std::condition_variable finished;
  bool done = false;
  std::shared_ptr<input::PasteClipboard> shared(clipboard_.get(), [](input::PasteClipboard*) {});
  input::ReliablePaste paste(shared, [&](std::function<void()> job) {
    job();
    std::lock_guard lock(m);
    done = true;
    finished.notify_all();
    return true;
  });
  const auto v = [&] { return std::get<std::uint32_t>(lookup_layout_v_keycode(xvfb_.name())); };
  ASSERT_EQ(paste.begin(&input, "hello", input::PasteChord::CtrlV, v, settings::ClipboardHandling::DontModify).kind,
            input::BeginOutcome::Kind::Sent);
  EXPECT_EQ(target.wait_for_paste(), "hello");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
  }
  EXPECT_EQ(xclip("-o"), "previous");
  EXPECT_TRUE(capture->contains(core::log::Level::Info, "[reliable-paste] paste chord sent (CtrlV)"));
  EXPECT_TRUE(capture->contains(core::log::Level::Info, "[reliable-paste] settling: reads went quiet"));
  EXPECT_TRUE(capture->contains(core::log::Level::Info, "[reliable-paste] restored previous clipboard"));
}

}  // namespace
}  // namespace quorvel::platform::x11
