#include "input/paste/reliable_paste.h"

#include <algorithm>
#include <string_view>

#include "core/log.h"

namespace quorvel::input {

namespace {

constexpr core::log::Logger kPasteTransactionLog{"quorvel_lib::paste_tx"};

// How a paste ended, for what it leaves on the selections it took.
struct Settled {
  // Nobody asked for the text after the keystroke.
  bool unread;
  // copy_to_clipboard handling, or a read whose reader could not be told apart from other
  // programs: the read may not have been the paste, so the text is not taken away.
  bool keep_text;
};

// Restores `selection` (`name` in the log) from `saved` unless it changed since the paste took
// it or the text stays there.
void give_back(PasteClipboard& selection, const SavedClipboard& saved, std::int64_t change_count, bool lost,
               Settled settled, std::string_view name) {
  if (lost || selection.change_count() != change_count) {
    kPasteTransactionLog.info("[reliable-paste] {} changed externally; leaving it untouched", name);
    return;
  }
  if (settled.unread) {
    kPasteTransactionLog.info("[reliable-paste] the transcript was not read; leaving it on the {}", name);
    return;
  }
  if (settled.keep_text) {
    kPasteTransactionLog.info("[reliable-paste] leaving the transcript on the {}", name);
    return;
  }
  selection.restore(saved);
  kPasteTransactionLog.info("[reliable-paste] restored previous {}", name);
}

}  // namespace

struct ReliablePaste::ReadState final : LazyTextObserver, ReadConfirmation {
  ReadState(std::shared_ptr<core::Clock> c, std::chrono::milliseconds wait)
      : clock(std::move(c)), read_wait(wait), created_at(clock->now()) {}

  void text_served(ClipboardReader reader) override {
    std::lock_guard lock(mutex);
    const auto now = clock->now();
    if (reader == ClipboardReader::Other) {
      // A clipboard manager reads every new clipboard: that is no paste.
      if (!other_read_logged) {
        other_read_logged = true;
        kPasteTransactionLog.info("[reliable-paste] another program read the transcript; that does not confirm the paste");
      }
      return;
    }
    if (reader == ClipboardReader::Unknown && chord_at && now >= *chord_at && !unknown_read) {
      unknown_read = true;
      if (target_judges) {
        kPasteTransactionLog.info(
            "[reliable-paste] the reader of the transcript cannot be told apart from other programs; the target's "
            "text tells whether it pasted");
      } else {
        kPasteTransactionLog.warn(
            "[reliable-paste] the reader of the transcript cannot be told apart from other programs; the transcript "
            "stays on the clipboard");
      }
    }
    reads.push_back(now);
    if (reader == ClipboardReader::Target && chord_at && now >= *chord_at) target_read = true;
    if (!first_read_logged && chord_at && now >= *chord_at) {
      first_read_logged = true;
      kPasteTransactionLog.info(
          "[reliable-paste] clipboard read {}ms after chord",
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *chord_at).count());
    }
    changed.notify_all();
  }

  void ownership_lost() override {
    std::lock_guard lock(mutex);
    lost = true;
    changed.notify_all();
  }

  bool wait_for_read() override {
    std::unique_lock lock(mutex);
    if (!chord_at) return false;
    clock->wait_until(lock, changed, *chord_at + read_wait, [this] { return first_read_logged || lost; });
    return first_read_logged;
  }

  bool reader_unknown() override {
    std::lock_guard lock(mutex);
    return unknown_read;
  }

  void judged_by_target(bool arrived) override {
    std::lock_guard lock(mutex);
    judgement = arrived;
    kPasteTransactionLog.info("[reliable-paste] the target's text {} the paste", arrived ? "shows" : "does not show");
  }

  // Called with `mutex` held: the reads wait for the target's judgement.
  bool awaiting_judgement() const { return target_judges && unknown_read && !judgement; }

  // Waits up to `limit` for the target itself to read the text after the keystroke; another
  // program's read or one the clipboard cannot name may come before the target took the keys.
  void wait_for_target_read(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    clock->wait_until(lock, changed, clock->now() + limit, [this] { return target_read; });
  }

  // Called with `mutex` held.
  bool unread_at(core::Clock::time_point now) const {
    return !first_read_logged && chord_at && now - *chord_at >= read_wait;
  }

  std::shared_ptr<core::Clock> clock;
  std::chrono::milliseconds read_wait;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<core::Clock::time_point> reads;
  core::Clock::time_point created_at;
  std::optional<core::Clock::time_point> chord_at;
  bool chord_failed = false;
  bool lost = false;
  bool first_read_logged = false;
  bool other_read_logged = false;
  // A read after the keystroke came from a reader the clipboard could not name.
  bool unknown_read = false;
  // Such a read waits for judged_by_target, whose answer is kept here.
  bool target_judges = false;
  std::optional<bool> judgement;
  // The target itself read after the keystroke.
  bool target_read = false;
};

namespace {

// Watches the text offered on PRIMARY as well: its reads are reads of the paste, while its loss
// concerns PRIMARY alone.
struct PrimaryWatch final : LazyTextObserver {
  explicit PrimaryWatch(std::shared_ptr<LazyTextObserver> r) : reads(std::move(r)) {}
  void text_served(ClipboardReader reader) override { reads->text_served(reader); }
  void ownership_lost() override { lost = true; }

  std::shared_ptr<LazyTextObserver> reads;
  std::atomic<bool> lost{false};
};

}  // namespace

struct ReliablePaste::PrimaryOffer {
  std::shared_ptr<PasteClipboard> selection;
  SavedClipboard saved;
  std::int64_t change_count = 0;
  std::shared_ptr<PrimaryWatch> watch;
};

struct ReliablePaste::Transaction {
  std::mutex mutex;
  SavedClipboard saved;
  std::shared_ptr<ReadState> read_state;
  std::shared_ptr<PrimaryOffer> primary;
  std::int64_t change_count = 0;
  bool keep_text = false;
  // Nobody asked for the text after the keystroke: it stays on the clipboard.
  bool unread = false;
  bool finished = false;
};

ReliablePaste::ReliablePaste(std::shared_ptr<PasteClipboard> clipboard, MainThreadPost post_to_main,
                             std::shared_ptr<core::Clock> clock, ReliablePasteTimings timings)
    : clipboard_(std::move(clipboard)),
      post_to_main_(std::move(post_to_main)),
      clock_(std::move(clock)),
      timings_(timings) {}

ReliablePaste::~ReliablePaste() {
  {
    std::lock_guard lock(threads_mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  for (SettleThread& t : settle_threads_) t.thread.join();
  // A paste still settling gives the previous content back now, unless its text was never read.
  std::shared_ptr<Transaction> pending;
  {
    std::lock_guard lock(pending_mutex_);
    pending = std::move(pending_);
  }
  if (!pending) return;
  {
    std::lock_guard lock(pending->mutex);
    std::lock_guard read_lock(pending->read_state->mutex);
    if (!pending->read_state->first_read_logged && !pending->read_state->chord_failed) pending->unread = true;
  }
  finish(pending);
}

std::optional<core::Clock::time_point> ReliablePaste::paste_chord_time() const {
  std::lock_guard lock(chord_time_mutex_);
  return chord_time_;
}

BeginOutcome ReliablePaste::begin(KeyboardInputState* input, const std::string& text, PasteChord chord,
                                  const PasteKeycodeResolver& resolve_v, settings::ClipboardHandling handling,
                                  std::shared_ptr<PasteClipboard> primary, bool target_judges) {
  if (!input || !input->keyboard) {
    return {BeginOutcome::Kind::Unavailable, "the synthetic keyboard input is not initialised"};
  }
  std::unique_lock input_lock(input->lock);

  std::shared_ptr<Transaction> previous;
  {
    std::lock_guard lock(pending_mutex_);
    previous = std::move(pending_);
    pending_.reset();
  }
  if (previous) finish(previous);

  auto transaction = std::make_shared<Transaction>();
  transaction->saved = clipboard_->save();
  transaction->read_state = std::make_shared<ReadState>(clock_, timings_.read_wait);
  transaction->read_state->target_judges = target_judges;
  transaction->keep_text = handling == settings::ClipboardHandling::CopyToClipboard;
  auto published = clipboard_->publish_lazy(text, transaction->read_state);
  if (const auto* error = std::get_if<std::string>(&published)) {
    return {BeginOutcome::Kind::Unavailable, *error};
  }
  transaction->change_count = std::get<std::int64_t>(published);
  kPasteTransactionLog.info("[reliable-paste] published transcript as lazy promise (changeCount {})",
                            transaction->change_count);
  if (primary) {
    auto offer = std::make_shared<PrimaryOffer>(PrimaryOffer{
        std::move(primary), {}, 0, std::make_shared<PrimaryWatch>(transaction->read_state)});
    offer->saved = offer->selection->save();
    auto offered = offer->selection->publish_lazy(text, offer->watch);
    if (const auto* error = std::get_if<std::string>(&offered)) {
      // The target then reads what PRIMARY held, which is not the text: no read confirms it.
      kPasteTransactionLog.warn("[reliable-paste] the transcript could not be offered on PRIMARY: {}",
                                *error);
    } else {
      offer->change_count = std::get<std::int64_t>(offered);
      transaction->primary = std::move(offer);
    }
  }

  // Reads count from the keystroke on, so it waits here for keys the user still holds.
  if (auto error = clear_held_keys(*input->keyboard, chord, *clock_, timings_.chord)) {
    kPasteTransactionLog.warn("[reliable-paste] {}", *error);
  }
  {
    std::lock_guard read_lock(transaction->read_state->mutex);
    const auto now = clock_->now();
    std::lock_guard time_lock(chord_time_mutex_);
    chord_time_ = now;
    transaction->read_state->chord_at = now;
  }
  BeginOutcome outcome{BeginOutcome::Kind::Sent, {}, transaction->read_state};
  // The target's read ends the modifiers' hold: a process killed in it leaves them held.
  const auto taken = [read_state = transaction->read_state](std::chrono::milliseconds limit) {
    read_state->wait_for_target_read(limit);
  };
  if (auto error = send_chord(*input->keyboard, chord, resolve_v, *clock_, timings_.chord, taken)) {
    {
      std::lock_guard read_lock(transaction->read_state->mutex);
      transaction->read_state->chord_failed = true;
    }
    kPasteTransactionLog.error("[reliable-paste] failed to send paste chord: {}", *error);
    outcome = {BeginOutcome::Kind::ChordFailed, *error, nullptr};
  } else {
    kPasteTransactionLog.info("[reliable-paste] paste chord sent ({})", log_name(chord));
  }

  {
    std::lock_guard lock(pending_mutex_);
    pending_ = transaction;
  }
  {
    std::lock_guard lock(threads_mutex_);
    // Settle threads of earlier pastes that have ended are joined here.
    std::erase_if(settle_threads_, [](SettleThread& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    settle_threads_.push_back({std::thread([this, transaction, done] {
                                 settle(transaction);
                                 done->store(true);
                               }),
                               done});
  }
  return outcome;
}

void ReliablePaste::finish(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(transaction->mutex);
  if (transaction->finished) return;
  transaction->finished = true;
  bool lost = false;
  // An unknown reader's read is the paste only when the target's text showed it.
  bool unconfirmed_read = false;
  bool judged_unread = false;
  {
    std::lock_guard read_lock(transaction->read_state->mutex);
    const ReadState& rs = *transaction->read_state;
    lost = rs.lost;
    unconfirmed_read = rs.unknown_read && !rs.judgement.value_or(false);
    judged_unread = rs.unknown_read && rs.judgement == false;
  }
  const Settled settled{transaction->unread || judged_unread, transaction->keep_text || unconfirmed_read};
  give_back(*clipboard_, transaction->saved, transaction->change_count, lost, settled, "clipboard");
  if (const auto& primary = transaction->primary) {
    give_back(*primary->selection, primary->saved, primary->change_count, primary->watch->lost.load(), settled,
              "PRIMARY selection");
  }
}

void ReliablePaste::clear_pending_if(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(pending_mutex_);
  if (pending_ == transaction) pending_.reset();
}

void ReliablePaste::settle(std::shared_ptr<Transaction> transaction) {
  const char* reason = nullptr;
  while (!reason) {
    {
      std::unique_lock lock(threads_mutex_);
      if (clock_->wait_for(lock, stop_changed_, timings_.poll, [&] { return stopping_; })) return;
    }
    std::lock_guard lock(transaction->mutex);
    if (transaction->finished) return;  // the next paste finished it
    ReadState& rs = *transaction->read_state;
    std::lock_guard read_lock(rs.mutex);
    const auto now = clock_->now();
    std::optional<core::Clock::time_point> last_read;
    for (const auto& read : rs.reads) {
      if (rs.chord_at && read >= *rs.chord_at) last_read = std::max(last_read.value_or(read), read);
    }
    if (rs.lost) {
      reason = "[reliable-paste] settling: clipboard ownership lost";
    } else if (rs.chord_failed) {
      if (now - rs.created_at >= timings_.timeout_after_failed_chord) {
        reason = "[reliable-paste] settling: chord injection failed, restoring quickly";
      }
    } else if (last_read && *last_read <= now && now - *last_read >= timings_.quiet && !rs.awaiting_judgement()) {
      reason = "[reliable-paste] settling: reads went quiet";
    } else if (rs.unread_at(now)) {
      transaction->unread = true;
      reason = "[reliable-paste] settling: no read after the chord";
    } else if (now - rs.created_at >= timings_.timeout) {
      reason = "[reliable-paste] settling: reads did not go quiet within timeout, restoring anyway";
    }
  }
  kPasteTransactionLog.info("{}", reason);
  auto finish_here = [this, transaction] {
    finish(transaction);
    clear_pending_if(transaction);
  };
  // Without the main thread the finish runs here rather than waiting for the next paste.
  if (!post_to_main_(finish_here)) finish_here();
}

}  // namespace quorvel::input
