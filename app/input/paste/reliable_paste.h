#pragma once

// A paste that removes the guess of how long the target needs before it reads the clipboard:
// the text is offered lazily, the paste keystroke sent, every read recorded, and the previous
// clipboard content restored on a settle thread once the reads have gone quiet, after a time-out,
// or never when another program took the clipboard over meanwhile. A paste whose text nobody
// asked for within the read wait after the keystroke did not arrive: its text stays on the
// clipboard, and the outcome's confirmation says so. begin() returns right after the keystroke.
// A paste that starts while the previous one settles finishes that one first, so it saves what
// the previous paste restored. With `copy_to_clipboard` handling the text stays on the clipboard
// instead of the previous content coming back. For a target that pastes the PRIMARY selection
// the text is offered there as well, its reads confirm the paste, and PRIMARY is given back (or
// left) as CLIPBOARD is.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "input/paste/paste_chord.h"
#include "input/paste/paste_clipboard.h"
#include "settings/enums.h"

namespace quorvel::input {

struct ReliablePasteTimings {
  std::chrono::milliseconds poll{15};
  // Reads after the keystroke count as done once none came for this long.
  std::chrono::milliseconds quiet{200};
  // A target that has not asked for the text this long after the keystroke did not paste.
  std::chrono::milliseconds read_wait{2000};
  // Reads that never go quiet end here.
  std::chrono::milliseconds timeout{8000};
  std::chrono::milliseconds timeout_after_failed_chord{500};
  ChordTimings chord;
};

// Whether the target read the text after the keystroke.
class ReadConfirmation {
 public:
  virtual ~ReadConfirmation() = default;
  // Blocks until the first read after the keystroke (true), or until the read wait has passed or
  // another program took the clipboard over without a read (false).
  virtual bool wait_for_read() = 0;
  // A read after the keystroke came from a reader the clipboard could not tell apart from other
  // programs (a clipboard manager reads every new clipboard too).
  virtual bool reader_unknown() = 0;
  // What the target itself showed of such a read (its text changed, or not): a paste that
  // arrived settles as a target's read does, giving the previous content back; one that did not
  // leaves the text, as an unread paste does.
  virtual void judged_by_target(bool arrived) = 0;
};

struct BeginOutcome {
  enum class Kind : std::uint8_t {
    // The keystroke went out; the transaction settles on its own.
    Sent,
    // Nothing was published or sent (no synthetic input, the clipboard refused); `error` says why.
    Unavailable,
    // The text was offered but the keystroke failed (`error`); the previous content comes back
    // quickly unless the caller puts something else on the clipboard first.
    ChordFailed,
  };
  Kind kind;
  std::string error;
  // Sent only.
  std::shared_ptr<ReadConfirmation> confirmation{};
};

class ReliablePaste {
 public:
  // Runs a finish on the main thread; false when it cannot (the settle thread then finishes).
  using MainThreadPost = std::function<bool(std::function<void()>)>;

  // Jobs posted to the main thread refer to this object: destroy it only after the main loop no
  // longer runs jobs. The destruction finishes a paste still settling.
  ReliablePaste(std::shared_ptr<PasteClipboard> clipboard, MainThreadPost post_to_main,
                std::shared_ptr<core::Clock> clock = core::Clock::system(), ReliablePasteTimings timings = {});
  ~ReliablePaste();
  ReliablePaste(const ReliablePaste&) = delete;
  ReliablePaste& operator=(const ReliablePaste&) = delete;

  // `input` absent: Unavailable. Holds the synthetic-input lock until the settle thread runs.
  // `primary`: the PRIMARY selection, when the target pastes that; else none. `target_judges`:
  // reads by an unknown reader wait (up to the time-out) for judged_by_target before settling.
  BeginOutcome begin(KeyboardInputState* input, const std::string& text, PasteChord chord,
                     const PasteKeycodeResolver& resolve_v, settings::ClipboardHandling handling,
                     std::shared_ptr<PasteClipboard> primary = nullptr, bool target_judges = false);

  // When the latest keystroke was about to be sent.
  std::optional<core::Clock::time_point> paste_chord_time() const;

 private:
  struct ReadState;
  struct PrimaryOffer;
  struct Transaction;

  void finish(const std::shared_ptr<Transaction>& transaction);
  void settle(std::shared_ptr<Transaction> transaction);
  void clear_pending_if(const std::shared_ptr<Transaction>& transaction);

  std::shared_ptr<PasteClipboard> clipboard_;
  MainThreadPost post_to_main_;
  std::shared_ptr<core::Clock> clock_;
  ReliablePasteTimings timings_;

  std::mutex pending_mutex_;
  std::shared_ptr<Transaction> pending_;

  mutable std::mutex chord_time_mutex_;
  std::optional<core::Clock::time_point> chord_time_;

  std::mutex threads_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  struct SettleThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<SettleThread> settle_threads_;
};

}  // namespace quorvel::input
