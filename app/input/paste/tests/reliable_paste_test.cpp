#include <algorithm>
#include <cctype>
#include <future>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "input/paste/paste_driver.h"
#include "input/paste/reliable_paste.h"
#include "paste_fakes.h"

namespace quorvel::input {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using core::log::Level;

std::uint32_t us_v() { return kUsVCode; }

class ReliablePasteTest : public ::testing::Test {
 protected:
  ReliablePasteTest() {
    attached_.emplace(capture_);
    input_.keyboard = std::make_unique<RecordingKeyboard>();
    clipboard_->set(text_content("before"));
    ReliablePasteTimings timings;
    timings.chord.hold = 0ms;
    paste_ = std::make_unique<ReliablePaste>(clipboard_, [this](std::function<void()> job) { return post(job); },
                                             clock_, timings);
  }
  ~ReliablePasteTest() override { paste_.reset(); }

  // The main thread: runs the finish where the settle thread hands it over.
  virtual bool post(const std::function<void()>& job) {
    job();
    std::lock_guard lock(posts_mutex_);
    ++posts_;
    posts_changed_.notify_all();
    return true;
  }
  void wait_for_posts(int count) {
    std::unique_lock lock(posts_mutex_);
    posts_changed_.wait(lock, [&] { return posts_ >= count; });
  }

  BeginOutcome begin(const std::string& text,
                     settings::ClipboardHandling handling = settings::ClipboardHandling::DontModify) {
    return paste_->begin(&input_, text, PasteChord::CtrlV, us_v, handling);
  }
  // Time passes once `settle_threads` settle threads wait for their next poll. A waiter count would
  // also be met by a thread waiting for the read, before a settle thread is back to waiting.
  void advance(core::Clock::duration d, std::size_t settle_threads = 1) {
    clock_->wait_for_deadline(clock_->now() + ReliablePasteTimings{}.poll, settle_threads);
    clock_->advance(d);
  }
  std::vector<std::string> infos() const { return capture_->messages(Level::Info); }

  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  std::optional<core::log::ScopedSink> attached_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
  KeyboardInputState input_;
  std::unique_ptr<ReliablePaste> paste_;
  std::mutex posts_mutex_;
  std::condition_variable posts_changed_;
  int posts_ = 0;
};

TEST_F(ReliablePasteTest, RestoresOnceReadsGoQuiet) {
  ASSERT_EQ(begin("hello").kind, BeginOutcome::Kind::Sent);
  EXPECT_EQ(static_cast<RecordingKeyboard&>(*input_.keyboard).actions(),
            (std::vector<std::string>{"press Control", "click 55", "release Control"}));
  EXPECT_EQ(paste_->paste_chord_time(), clock_->now());
  EXPECT_EQ(clipboard_->read_text(), "hello");
  advance(150ms);
  EXPECT_EQ(clipboard_->read_text(), "hello");  // a second read within the quiet time
  advance(150ms);
  EXPECT_EQ(clipboard_->restores(), 0) << "150 ms after the last read";
  advance(60ms);
  wait_for_posts(1);  // the finish has run, and logged
  EXPECT_EQ(clipboard_->content(), text_content("before"));
  EXPECT_EQ(infos(), (std::vector<std::string>{"[reliable-paste] published transcript as lazy promise (changeCount 3)",
                                               "[reliable-paste] paste chord sent (CtrlV)",
                                               "[reliable-paste] clipboard read 0ms after chord",
                                               "[reliable-paste] settling: reads went quiet",
                                               "[reliable-paste] restored previous clipboard"}));
}

TEST_F(ReliablePasteTest, CopyToClipboardLeavesTheTextOnTheClipboard) {
  ASSERT_EQ(begin("hello", settings::ClipboardHandling::CopyToClipboard).kind, BeginOutcome::Kind::Sent);
  EXPECT_EQ(clipboard_->read_text(), "hello");
  advance(250ms);
  wait_for_posts(1);
  EXPECT_EQ(clipboard_->restores(), 0);
  EXPECT_EQ(clipboard_->read_text(), "hello");
  EXPECT_TRUE(capture_->contains(Level::Info, "[reliable-paste] leaving the transcript on the clipboard"));
  // The next paste saves the text it left, not what was there before it.
  ASSERT_EQ(begin("second").kind, BeginOutcome::Kind::Sent);
  clipboard_->read_text();
  advance(250ms);
  clipboard_->wait_for_restores(1);
  EXPECT_EQ(clipboard_->content(), text_content("hello"));
}

TEST_F(ReliablePasteTest, ReadsConfirmTheDelivery) {
  const BeginOutcome outcome = begin("hello");
  ASSERT_EQ(outcome.kind, BeginOutcome::Kind::Sent);
  std::optional<bool> confirmed;
  std::thread waiter([&] { confirmed = outcome.confirmation->wait_for_read(); });
  clock_->wait_for_waiters(2);  // the waiter and the settle thread
  EXPECT_EQ(clipboard_->read_text(), "hello");
  waiter.join();
  EXPECT_EQ(confirmed, true);
}

TEST_F(ReliablePasteTest, AnUnreadPasteLeavesTheTextOnTheClipboard) {
  const struct {
    const char* name;
    bool read_before_the_wait_ends;
  } cases[] = {{"never read", false}, {"read just before the wait ends", true}};
  int finishes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->set(text_content("before"));
    const int restores = clipboard_->restores();
    const BeginOutcome outcome = begin("hello");
    ASSERT_EQ(outcome.kind, BeginOutcome::Kind::Sent);
    std::optional<bool> confirmed;
    std::thread waiter([&] { confirmed = outcome.confirmation->wait_for_read(); });
    clock_->wait_for_waiters(2);  // the waiter and the settle thread
    clock_->advance(1990ms);
    if (c.read_before_the_wait_ends) clipboard_->read_text();
    advance(15ms);  // one poll: the wait has ended for both threads
    waiter.join();
    EXPECT_EQ(confirmed, c.read_before_the_wait_ends);
    if (c.read_before_the_wait_ends) advance(200ms);
    wait_for_posts(++finishes);
    if (c.read_before_the_wait_ends) {
      EXPECT_EQ(clipboard_->restores(), restores + 1);
      EXPECT_EQ(clipboard_->content(), text_content("before"));
    } else {
      EXPECT_EQ(clipboard_->restores(), restores) << "the old content is not restored over the dictation";
      EXPECT_EQ(clipboard_->read_text(), "hello");
      EXPECT_TRUE(capture_->contains(Level::Info, "[reliable-paste] settling: no read after the chord"));
      EXPECT_TRUE(capture_->contains(Level::Info,
                                     "[reliable-paste] the transcript was not read; leaving it on the clipboard"));
    }
  }
}

TEST_F(ReliablePasteTest, ReadsThatNeverGoQuietEndAtTheTimeout) {
  clipboard_->set({});  // nothing before: the restore clears
  ASSERT_EQ(begin("hello").kind, BeginOutcome::Kind::Sent);
  for (int i = 0; i < 80; ++i) {
    clipboard_->read_text();
    advance(100ms);
  }
  clipboard_->wait_for_restores(1);
  EXPECT_TRUE(clipboard_->content().empty());
  EXPECT_TRUE(capture_->contains(Level::Info,
                                 "[reliable-paste] settling: reads did not go quiet within timeout, restoring anyway"));
}

TEST_F(ReliablePasteTest, ACopyDuringTheSettleIsLeftAlone) {
  ASSERT_EQ(begin("hello").kind, BeginOutcome::Kind::Sent);
  clipboard_->read_text();
  clipboard_->copy_from_other_program("copied meanwhile");
  advance(15ms);
  wait_for_posts(1);
  EXPECT_EQ(clipboard_->restores(), 0);
  EXPECT_EQ(clipboard_->content(), text_content("copied meanwhile"));
  EXPECT_TRUE(capture_->contains(Level::Info, "[reliable-paste] settling: clipboard ownership lost"));
  EXPECT_TRUE(capture_->contains(Level::Info, "[reliable-paste] clipboard changed externally; leaving it untouched"));
}

TEST_F(ReliablePasteTest, PrimaryOfferedTooIsConfirmedByItsReadAndGivenBackUnlessTakenMeanwhile) {
  const struct {
    const char* name;
    bool taken_meanwhile;
  } cases[] = {{"left alone", false}, {"a selection made meanwhile", true}};
  int finishes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto primary = std::make_shared<MemoryClipboard>();
    primary->set(text_content("selected"));
    const int restores = clipboard_->restores();
    const BeginOutcome outcome =
        paste_->begin(&input_, "hello", PasteChord::ShiftInsert, us_v, settings::ClipboardHandling::DontModify, primary);
    ASSERT_EQ(outcome.kind, BeginOutcome::Kind::Sent);
    std::optional<bool> confirmed;
    std::thread waiter([&] { confirmed = outcome.confirmation->wait_for_read(); });
    clock_->wait_for_waiters(2);  // the waiter and the settle thread
    EXPECT_EQ(primary->read_text(), "hello");
    waiter.join();
    EXPECT_EQ(confirmed, true) << "a read of PRIMARY confirms the paste";
    if (c.taken_meanwhile) primary->copy_from_other_program("selected meanwhile");
    advance(250ms);
    wait_for_posts(++finishes);
    EXPECT_EQ(clipboard_->restores(), restores + 1);
    EXPECT_EQ(clipboard_->content(), text_content("before"));
    EXPECT_EQ(primary->content(), text_content(c.taken_meanwhile ? "selected meanwhile" : "selected"));
    EXPECT_EQ(primary->restores(), c.taken_meanwhile ? 0 : 1);
  }
  EXPECT_TRUE(capture_->contains(Level::Info, "[reliable-paste] restored previous PRIMARY selection"));
  EXPECT_TRUE(
      capture_->contains(Level::Info, "[reliable-paste] PRIMARY selection changed externally; leaving it untouched"));
}

TEST_F(ReliablePasteTest, BackToBackPastesFinishTheFirstBeforeTheSecondSaves) {
  ASSERT_EQ(begin("first").kind, BeginOutcome::Kind::Sent);
  ASSERT_EQ(begin("second").kind, BeginOutcome::Kind::Sent);
  EXPECT_EQ(clipboard_->restores(), 1) << "the second paste finished the first";
  EXPECT_EQ(clipboard_->read_text(), "second");
  advance(250ms, 2);
  clipboard_->wait_for_restores(2);
  // The second saved what the first restored.
  EXPECT_EQ(clipboard_->content(), text_content("before"));
  paste_.reset();
  EXPECT_EQ(clipboard_->restores(), 2) << "the first settle thread ended without another finish";
}

TEST_F(ReliablePasteTest, QuittingWhileAPasteSettlesGivesBackWhatWasReadOver) {
  const struct {
    const char* name;
    bool read;
  } cases[] = {{"read by the target", true}, {"not read yet", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_ = std::make_shared<MemoryClipboard>();
    clipboard_->set(text_content("before"));
    ReliablePasteTimings timings;
    timings.chord.hold = 0ms;
    paste_ = std::make_unique<ReliablePaste>(clipboard_, [this](std::function<void()> job) { return post(job); },
                                             clock_, timings);
    ASSERT_EQ(begin("hello").kind, BeginOutcome::Kind::Sent);
    if (c.read) clipboard_->read_text();
    paste_.reset();  // the application quits within the quiet time
    EXPECT_EQ(clipboard_->restores(), c.read ? 1 : 0);
    if (c.read) {
      EXPECT_EQ(clipboard_->content(), text_content("before"));
    } else {
      EXPECT_EQ(clipboard_->read_text(), "hello") << "an unconfirmed dictation stays on the clipboard";
    }
  }
}

TEST_F(ReliablePasteTest, AFailedKeystrokeIsReportedAndRestoredQuickly) {
  input_.keyboard = std::make_unique<RecordingKeyboard>(1);
  const BeginOutcome outcome = begin("hello");
  EXPECT_EQ(outcome.kind, BeginOutcome::Kind::ChordFailed);
  EXPECT_EQ(outcome.error, "Failed to click V key: no such device");
  advance(500ms);
  clipboard_->wait_for_restores(1);
  EXPECT_TRUE(capture_->contains(Level::Error, "[reliable-paste] failed to send paste chord: Failed to click V key: no such device"));
  EXPECT_TRUE(
      capture_->contains(Level::Info, "[reliable-paste] settling: chord injection failed, restoring quickly"));
}

TEST_F(ReliablePasteTest, UnavailableWithoutInputOrClipboard) {
  KeyboardInputState none;
  EXPECT_EQ(paste_->begin(&none, "x", PasteChord::CtrlV, us_v, settings::ClipboardHandling::DontModify).kind, BeginOutcome::Kind::Unavailable);
  EXPECT_EQ(paste_->begin(nullptr, "x", PasteChord::CtrlV, us_v, settings::ClipboardHandling::DontModify).kind, BeginOutcome::Kind::Unavailable);
  clipboard_->refuse_lazy();
  const BeginOutcome refused = begin("x");
  EXPECT_EQ(refused.kind, BeginOutcome::Kind::Unavailable);
  EXPECT_EQ(refused.error, "the clipboard cannot be owned");
  EXPECT_TRUE(static_cast<RecordingKeyboard&>(*input_.keyboard).actions().empty()) << "no keystroke";
}

class ReliablePasteWithoutMainThread : public ReliablePasteTest {
 protected:
  bool post(const std::function<void()>&) override { return false; }
};

TEST_F(ReliablePasteWithoutMainThread, TheSettleThreadFinishesItself) {
  ASSERT_EQ(begin("hello").kind, BeginOutcome::Kind::Sent);
  clipboard_->read_text();
  advance(250ms);
  clipboard_->wait_for_restores(1);
  EXPECT_EQ(clipboard_->content(), text_content("before"));
}

// The modifiers stay down after the key for applications that look at them late, but no longer
// than until the target itself has read the text: a process killed in the hold leaves them held.
// Another program's read, or one the clipboard cannot name, may come before the target took the
// keys, and nobody's read leaves the whole hold.
TEST(ReliablePasteHold, TheTargetsReadEndsTheModifiersHold) {
  const struct {
    const char* name;
    std::optional<ClipboardReader> reader;
    bool ends_early;
  } cases[] = {{"the target reads", ClipboardReader::Target, true},
               {"a clipboard manager reads", ClipboardReader::Other, false},
               {"a reader the clipboard cannot name", ClipboardReader::Unknown, false},
               {"nobody reads", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<core::ManualClock>();
    auto clipboard = std::make_shared<MemoryClipboard>();
    ReliablePasteTimings timings;
    timings.chord.hold = 100ms;
    ReliablePaste paste(clipboard, [](const std::function<void()>& job) { job(); return true; }, clock, timings);
    KeyboardInputState input;
    auto* keyboard = new RecordingKeyboard();
    input.keyboard.reset(keyboard);
    keyboard->on_click = [&] {
      if (c.reader) clipboard->read_text(*c.reader);
    };
    const auto held_until = clock->now() + 100ms;
    auto begun = std::async(std::launch::async, [&] {
      return paste.begin(&input, "hello", PasteChord::CtrlV, us_v, settings::ClipboardHandling::DontModify);
    });
    if (!c.ends_early) {
      clock->wait_for_deadline(held_until);
      EXPECT_EQ(keyboard->actions(), (std::vector<std::string>{"press Control", "click 55"})) << "let go early";
      clock->advance(100ms);
    }
    const bool let_go = begun.wait_for(10s) == std::future_status::ready;
    if (!let_go) clock->advance(100ms);
    EXPECT_TRUE(let_go) << "still holding Control after the target's read";
    EXPECT_EQ(begun.get().kind, BeginOutcome::Kind::Sent);
    EXPECT_EQ(keyboard->actions(), (std::vector<std::string>{"press Control", "click 55", "release Control"}));
  }
}

// The driver: the reliable paste first, the timed paste when it cannot be set up.
class PasteDriverTest : public ReliablePasteTest {
 protected:
  PasteServices services(KeyboardInputState* input) {
    PasteServices s;
    s.clipboard = clipboard_;
    s.reliable = paste_.get();
    s.input = input;
    s.resolve_v = us_v;
    s.clock = clock_;
    s.chord.hold = 0ms;
    return s;
  }
};

TEST_F(PasteDriverTest, TrailingSpaceAddsExactlyOne) {
  EXPECT_EQ(prepare_paste_text("hello", true), "hello ");
  EXPECT_EQ(prepare_paste_text("hello ", true), "hello  ");
  EXPECT_EQ(prepare_paste_text("hello", false), "hello");
  PasteSettings settings;
  settings.append_trailing_space = true;
  std::optional<PasteMiss> miss{PasteMiss{"not run"}};
  std::thread paste([&] { miss = paste_transcript(services(&input_), settings, "hi"); });
  clock_->wait_for_waiters(2);  // the read wait and the settle thread
  EXPECT_EQ(clipboard_->read_text(), "hi ");
  paste.join();
  EXPECT_EQ(miss, std::nullopt);
}

TEST_F(PasteDriverTest, TheFocusedTerminalPicksTheChord) {
  PasteServices s = services(&input_);
  s.focused_window_class = [] { return std::string("Xfce4-terminal"); };
  std::optional<PasteMiss> miss{PasteMiss{"not run"}};
  std::thread paste([&] { miss = paste_transcript(s, PasteSettings{}, "ls"); });
  clock_->wait_for_waiters(2);
  EXPECT_EQ(clipboard_->read_text(), "ls");
  paste.join();
  EXPECT_EQ(miss, std::nullopt);
  EXPECT_EQ(static_cast<RecordingKeyboard&>(*input_.keyboard).actions(),
            (std::vector<std::string>{"press Control", "press Shift", "click 55", "release Shift", "release Control"}));
}

TEST_F(PasteDriverTest, AnXtermPastesPrimaryWhereItIsOffered) {
  auto primary = std::make_shared<MemoryClipboard>();
  primary->set(text_content("selected"));
  PasteServices s = services(&input_);
  s.focused_window_class = [] { return std::string("XTerm"); };
  s.primary = primary;
  std::optional<PasteMiss> miss{PasteMiss{"not run"}};
  std::thread paste([&] { miss = paste_transcript(s, PasteSettings{}, "ls"); });
  clock_->wait_for_waiters(2);
  EXPECT_EQ(primary->read_text(), "ls");
  paste.join();
  EXPECT_EQ(miss, std::nullopt);
  auto& keyboard = static_cast<RecordingKeyboard&>(*input_.keyboard);
  EXPECT_EQ(keyboard.actions(), (std::vector<std::string>{"press Shift", "click 118", "release Shift"}));
  EXPECT_EQ(clipboard_->read_text(), "ls") << "CLIPBOARD holds the text too";
  advance(250ms);
  primary->wait_for_restores(1);
  EXPECT_EQ(primary->content(), text_content("selected"));

  // Without a PRIMARY owner its Shift+Insert would paste old text: the method's chord instead,
  // which the terminal ignores, so the text ends up only copied.
  input_.keyboard = std::make_unique<RecordingKeyboard>();
  s.primary = nullptr;
  std::thread unread([&] { miss = paste_transcript(s, PasteSettings{}, "ls"); });
  clock_->wait_for_waiters(2);
  clock_->advance(2000ms);
  unread.join();
  EXPECT_EQ(miss, PasteMiss{"terminal_not_read"});
  EXPECT_EQ(static_cast<RecordingKeyboard&>(*input_.keyboard).actions(),
            (std::vector<std::string>{"press Control", "click 55", "release Control"}));
}

TEST_F(PasteDriverTest, AnUnreadPasteIsAMiss) {
  std::optional<PasteMiss> miss;
  std::thread paste([&] { miss = paste_transcript(services(&input_), PasteSettings{}, "hello"); });
  clock_->wait_for_waiters(2);
  clock_->advance(2000ms);
  paste.join();
  EXPECT_EQ(miss, PasteMiss{"not_read"});
  EXPECT_TRUE(capture_->contains(Level::Warn, "The application did not read the pasted text; it stays on the clipboard"));
}

struct UnreadCase {
  const char* window;
  const char* reason;
};

class UnreadPasteTest : public PasteDriverTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadPasteTest, SaysWhetherATerminalMissedIt) {
  PasteServices s = services(&input_);
  s.focused_window_class = [] { return std::string(GetParam().window); };
  std::optional<PasteMiss> miss;
  std::thread paste([&] { miss = paste_transcript(s, PasteSettings{}, "hello"); });
  clock_->wait_for_waiters(2);
  clock_->advance(2000ms);
  paste.join();
  EXPECT_EQ(miss, PasteMiss{GetParam().reason});
}

INSTANTIATE_TEST_SUITE_P(Windows, UnreadPasteTest,
                         ::testing::Values(UnreadCase{"foot", "terminal_not_read"},
                                           UnreadCase{"Xfce4-terminal", "terminal_not_read"},
                                           UnreadCase{"Firefox", "not_read"}));

// Where the compositor names no window, the accessibility bus may name the application; a window
// nothing names gets Shift+Insert with the text on both selections.
struct AimCase {
  const char* name;
  const char* window_class;
  // The source's answer; the source is left out where `asks_bus` is false.
  std::optional<FocusedTarget> named;
  bool asks_bus;
  settings::PasteMethod method;
  bool primary_offered;
  std::vector<std::string> keys;
  bool pastes_primary;
};

class PasteAimTest : public PasteDriverTest, public ::testing::WithParamInterface<AimCase> {};

TEST_P(PasteAimTest, TheFocusedTargetPicksTheKeysAndTheSelection) {
  const AimCase& c = GetParam();
  auto primary = std::make_shared<MemoryClipboard>();
  primary->set(text_content("selected"));
  auto focus = std::make_shared<NamedFocus>(c.named);
  PasteServices s = services(&input_);
  s.focused_window_class = [&] { return std::string(c.window_class); };
  if (c.asks_bus) s.focused_target = focus;
  if (c.primary_offered) s.primary = primary;
  PasteSettings settings;
  settings.paste_method = c.method;
  std::optional<PasteMiss> miss{PasteMiss{"not run"}};
  std::thread paste([&] { miss = paste_transcript(s, settings, "ls"); });
  clock_->wait_for_waiters(2);
  EXPECT_EQ(primary->read_text(), c.pastes_primary ? std::optional<std::string>("ls") : std::nullopt);
  if (!c.pastes_primary) {
    EXPECT_EQ(clipboard_->read_text(), "ls");
  }
  paste.join();
  EXPECT_EQ(miss, std::nullopt);
  EXPECT_EQ(static_cast<RecordingKeyboard&>(*input_.keyboard).actions(), c.keys);
  EXPECT_EQ(focus->asked(), c.asks_bus && std::string_view(c.window_class).empty() ? 1 : 0);
}

const std::vector<std::string> kCtrlV{"press Control", "click 55", "release Control"};
const std::vector<std::string> kCtrlShiftV{"press Control", "press Shift", "click 55", "release Shift",
                                           "release Control"};
const std::vector<std::string> kShiftInsert{"press Shift", "click 118", "release Shift"};
using settings::PasteMethod;

INSTANTIATE_TEST_SUITE_P(
    Targets, PasteAimTest,
    ::testing::Values(
        AimCase{"a window the compositor names keeps its table", "foot", FocusedTarget{"gedit"}, true,
                PasteMethod::CtrlV, true, kCtrlShiftV, false},
        AimCase{"a terminal by its role", "", FocusedTarget{"tilda", true}, true, PasteMethod::CtrlV, true,
                kCtrlShiftV, false},
        AimCase{"a terminal by its name alone", "", FocusedTarget{"konsole", false}, true, PasteMethod::CtrlV, true,
                kCtrlShiftV, false},
        AimCase{"an xterm by its name", "", FocusedTarget{"xterm", true}, true, PasteMethod::CtrlV, true,
                kShiftInsert, true},
        AimCase{"a field", "", FocusedTarget{"gedit", false}, true, PasteMethod::CtrlV, true, kCtrlV, false},
        AimCase{"a field with the method's keys", "", FocusedTarget{"gedit", false}, true, PasteMethod::ShiftInsert,
                true, kShiftInsert, false},
        AimCase{"nothing named", "", std::nullopt, true, PasteMethod::CtrlV, true, kShiftInsert, true},
        AimCase{"nothing named and no primary selection", "", std::nullopt, true, PasteMethod::CtrlV, false, kCtrlV,
                false},
        AimCase{"nothing named, Ctrl+Shift+V chosen", "", std::nullopt, true, PasteMethod::CtrlShiftV, true,
                kCtrlShiftV, false},
        AimCase{"no bus to ask and no window", "", std::nullopt, false, PasteMethod::CtrlV, true, kCtrlV, false}),
    [](const ::testing::TestParamInfo<AimCase>& info) {
      std::string name;
      for (const char ch : std::string_view(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

// A read the clipboard cannot attribute (a clipboard manager reads every new clipboard too)
// counts only when the focused object's text changed after it.
struct JudgedCase {
  const char* name;
  ClipboardReader reader;
  bool text_shown;
  bool text_changes;
  std::optional<PasteMiss> miss;
  // The previous clipboard comes back, else the dictation stays.
  bool restored;
};

class JudgedPasteTest : public PasteDriverTest, public ::testing::WithParamInterface<JudgedCase> {};

TEST_P(JudgedPasteTest, AnUnknownReadCountsWhenTheTargetsTextShowsIt) {
  const JudgedCase& c = GetParam();
  auto text = std::make_shared<ScriptedText>(TextMark{10, 10});
  PasteServices s = services(&input_);
  s.focused_window_class = [] { return std::string(); };
  s.focused_target = std::make_shared<NamedFocus>(FocusedTarget{"xfce4-terminal", true, c.text_shown ? text : nullptr});
  std::optional<PasteMiss> miss{PasteMiss{"not run"}};
  std::thread paste([&] { miss = paste_transcript(s, PasteSettings{}, "ls"); });
  clock_->wait_for_waiters(2);  // the read wait and the settle thread
  if (c.text_changes) text->set(TextMark{12, 12});
  EXPECT_EQ(clipboard_->read_text(c.reader), "ls");
  if (c.text_shown && !c.text_changes && c.reader == ClipboardReader::Unknown) {
    clock_->wait_for_deadline(clock_->now() + s.target_text_poll);
    clock_->advance(s.target_text_wait);
  }
  paste.join();
  EXPECT_EQ(miss, c.miss);
  paste_.reset();  // the settle ends here at the latest
  if (c.restored) {
    EXPECT_EQ(clipboard_->content(), text_content("before"));
  } else {
    EXPECT_EQ(clipboard_->read_text(), "ls") << "the dictation stays on the clipboard";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, JudgedPasteTest,
    ::testing::Values(JudgedCase{"TheTextChanged", ClipboardReader::Unknown, true, true, std::nullopt, true},
                      JudgedCase{"AClipboardManagersReadAlone", ClipboardReader::Unknown, true, false,
                                 PasteMiss{"terminal_not_read"}, false},
                      JudgedCase{"TheTargetsOwnRead", ClipboardReader::Target, true, false, std::nullopt, true},
                      JudgedCase{"NoTextToLookAt", ClipboardReader::Unknown, false, false, std::nullopt, false}),
    [](const ::testing::TestParamInfo<JudgedCase>& info) { return std::string(info.param.name); });

TEST_F(PasteDriverTest, AWindowNothingNamedThatTakesNoPasteNamesBothKeys) {
  PasteServices s = services(&input_);
  s.focused_window_class = [] { return std::string(); };
  s.focused_target = std::make_shared<NamedFocus>(std::nullopt);
  s.primary = std::make_shared<MemoryClipboard>();
  std::optional<PasteMiss> miss;
  std::thread paste([&] { miss = paste_transcript(s, PasteSettings{}, "hello"); });
  clock_->wait_for_waiters(2);
  clock_->advance(2000ms);
  paste.join();
  EXPECT_EQ(miss, PasteMiss{"unnamed_window_not_read"});
}

// Nothing confirms the timed paste: its text stays on the clipboard, PRIMARY included, and the
// outcome says so, whatever the clipboard handling.
TEST_F(PasteDriverTest, TheTimedPasteKeepsItsTextAndIsNotConfirmed) {
  clipboard_->refuse_lazy();
  for (const auto handling : {settings::ClipboardHandling::DontModify, settings::ClipboardHandling::CopyToClipboard}) {
    SCOPED_TRACE(static_cast<int>(handling));
    auto clipboard = clipboard_;
    auto primary = std::make_shared<MemoryClipboard>();
    clipboard->set(text_content("before"));
    const int restores_before = clipboard->restores();
    primary->set(text_content("selected"));
    RecordingKeyboard& keyboard = *static_cast<RecordingKeyboard*>(
        (input_.keyboard = std::make_unique<RecordingKeyboard>()).get());
    PasteServices s = services(&input_);
    s.primary = primary;
    s.focused_window_class = [] { return std::string("XTerm"); };
    PasteSettings settings;
    settings.paste_delay_ms = 20;
    settings.clipboard_handling = handling;
    std::optional<PasteMiss> miss{PasteMiss{"not run"}};
    std::thread paste([&] { miss = paste_transcript(s, settings, "hello"); });
    clock_->wait_for_waiters(1);
    EXPECT_TRUE(keyboard.actions().empty()) << "the keystroke waits for the paste delay";
    clock_->advance(20ms);
    paste.join();
    EXPECT_EQ(miss, PasteMiss{"unconfirmed"});
    EXPECT_EQ(keyboard.actions(), (std::vector<std::string>{"press Shift", "click 118", "release Shift"}));
    EXPECT_EQ(clipboard->content(), text_content("hello"));
    EXPECT_EQ(primary->content(), text_content("hello"));
    EXPECT_EQ(clipboard->restores() - restores_before + primary->restores(), 0);
  }
  EXPECT_TRUE(capture_->contains(Level::Warn,
                                 "Reliable paste unavailable (the clipboard cannot be owned); using timed clipboard paste"));
}

TEST_F(PasteDriverTest, TheTimedPasteWithoutInputFails) {
  EXPECT_EQ(paste_transcript(services(nullptr), PasteSettings{.paste_delay_ms = 0}, "hello"),
            PasteMiss::failed("the synthetic keyboard input is not initialised"));
  EXPECT_TRUE(capture_->contains(Level::Warn,
                                 "Reliable paste unavailable (the synthetic keyboard input is not initialised); using "
                                 "timed clipboard paste"));
}

TEST_F(PasteDriverTest, TimedPasteStopsWhenTheClipboardRefusesTheText) {
  clipboard_->refuse_lazy();
  clipboard_->refuse_writes();
  PasteSettings settings;
  EXPECT_EQ(paste_transcript(services(&input_), settings, "hello"),
            PasteMiss::failed("Failed to write to clipboard: refused"));
  EXPECT_TRUE(static_cast<RecordingKeyboard&>(*input_.keyboard).actions().empty());
  EXPECT_EQ(clipboard_->restores(), 0);
}

TEST_F(PasteDriverTest, MethodNoneSendsNothingAndSaysSo) {
  PasteSettings settings;
  settings.paste_method = settings::PasteMethod::None;
  EXPECT_EQ(paste_transcript(services(&input_), settings, "hello"), PasteMiss{"paste_method_none"});
  EXPECT_EQ(clipboard_->content(), text_content("before")) << "the caller copies";
  EXPECT_TRUE(static_cast<RecordingKeyboard&>(*input_.keyboard).actions().empty());
}

TEST_F(PasteDriverTest, AKeyboardNotReadyToTypeFailsThePasteBeforeTheClipboardIsTouched) {
  auto& keyboard = static_cast<RecordingKeyboard&>(*input_.keyboard);
  keyboard.not_ready = "the desktop has not yet allowed remote keyboard input";
  EXPECT_EQ(paste_transcript(services(&input_), PasteSettings{}, "hello"),
            PasteMiss::failed("the desktop has not yet allowed remote keyboard input"));
  EXPECT_EQ(clipboard_->content(), text_content("before"));
  EXPECT_EQ(clipboard_->restores(), 0);
  EXPECT_TRUE(keyboard.actions().empty());
}

TEST_F(PasteDriverTest, AFailedKeystrokeFailsThePaste) {
  input_.keyboard = std::make_unique<RecordingKeyboard>(0);
  EXPECT_EQ(paste_transcript(services(&input_), PasteSettings{}, "hello"),
            PasteMiss::failed("Failed to press modifier key: no such device"));
}

}  // namespace
}  // namespace quorvel::input
