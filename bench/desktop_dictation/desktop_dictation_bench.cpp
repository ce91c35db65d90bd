// BM_StopToText/<sentences>: a dictation by SIGUSR2 of that many held-out sentences spoken one
// after the other; the iteration time is the stop signal to the text in the target window, with
// the transcription (the finish's own release→transcript figure) and the rest as counters.
// BM_StartToReady: the spawn of the binary to its tray item on the tray host and to its shortcuts
// (or, when the page does not start them within 20 s, the start-up's last line). Goals: rest under 250 ms,
// ready under 400 ms.
// BM_DictationLatency/bus:<n>: one sentence dictated four times by a freshly started binary whose
// session has a bus with a keyring (gnome-keyring on the session's bus, 0), a bus without one (1)
// or no bus at all (2). The iteration time is stop → transcript (the finish's own
// release→transcript figure); beside it the model's own compute (the "zelcor-engine run:" line to
// the "Output language evidence" line, both stamped on arrival) and toggle → recording (the
// SIGUSR2 to the recorder's "Recording requested" line) and toggle → overlay (to the overlay
// window mapped on the display, each toggle made once the last dictation's overlay is gone), the
// first dictation's apart: it also starts the model load and builds the overlay. The first toggle waits for the start-up's preparation of the first
// recording (the line "Recorder ready for the first recording", or from a build that made the
// detector at start-up "VAD backend ("), and one second more, as a user's first shortcut comes a
// moment after the start. Goals: stop → transcript within
// 50 ms of the compute, the first start as quick as the later ones.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "platform/keychain/testing/private_secret_service.h"

namespace {

namespace dd = quorvel::desktop_dictation;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The number after "release→transcript=Some(" in the last metrics line; none without one.
std::optional<double> release_to_transcript_ms(const std::string& output) {
  const std::string key = "release\u2192transcript=Some(";
  const auto at = output.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(output.substr(at + key.size()));
}

struct Desk {
  dd::DictationDesk desk;
  std::unique_ptr<quorvel::shell::RunningProgram> program;
  std::vector<dd::Sentence> sentences;
  std::optional<std::string> failure;

  Desk() {
    failure = desk.start();
    if (failure) return;
    sentences = dd::make_sentences(desk.scratch() / "speech", 6, 2026);
    if (sentences.size() != 6) failure = "the speech could not be made";
    program = desk.launch();
    if (!program) failure = "the desktop start did not complete";
  }
};

void BM_StopToText(benchmark::State& state) {
  static Desk desk;
  if (desk.failure) {
    state.SkipWithError(desk.failure->c_str());
    return;
  }
  const std::vector<dd::Sentence> parts(desk.sentences.begin(), desk.sentences.begin() + state.range(0));
  const auto utterance = dd::join_sentences(parts, desk.desk.scratch() / ("utterance" + std::to_string(state.range(0)) + ".wav"));
  if (!utterance) {
    state.SkipWithError("sox could not join the sentences");
    return;
  }
  double transcription = 0, rest = 0;
  for (auto _ : state) {
    ::kill(desk.program->pid(), SIGUSR2);
    if (!desk.desk.wait_for_recording(*desk.program) || !desk.desk.speak(utterance->wav)) {
      state.SkipWithError("the recording did not run");
      return;
    }
    const auto stopped = Clock::now();
    ::kill(desk.program->pid(), SIGUSR2);
    if (!desk.desk.wait_for_paste()) {
      state.SkipWithError("nothing arrived in the target window");
      return;
    }
    const double total = ms(Clock::now() - stopped);
    desk.program->wait_for_line("[metrics] session ", std::chrono::seconds(30));
    const double transcribed = release_to_transcript_ms(desk.program->output()).value_or(0);
    transcription += transcribed;
    rest += total - transcribed;
    state.SetIterationTime(total / 1000.0);
  }
  state.counters["audio_ms"] = static_cast<double>(utterance->length.count());
  state.counters["transcription_ms"] = benchmark::Counter(transcription, benchmark::Counter::kAvgIterations);
  state.counters["rest_ms"] = benchmark::Counter(rest, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StopToText)->Arg(1)->Arg(3)->Arg(6)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartToReady(benchmark::State& state) {
  double tray = 0, ready = 0;
  for (auto _ : state) {
    dd::DictationDesk desk;
    if (const auto failure = desk.start()) {
      state.SkipWithError(failure->c_str());
      return;
    }
    const auto spawned = Clock::now();
    quorvel::shell::RunningProgram program(quorvel::shell::quorvel_binary(),
                                           {quorvel::shell::quorvel_binary().string(), "--start-hidden"},
                                           desk.session().environment());
    // The program's lines are read on a thread of their own while this one waits for the tray item.
    std::optional<Clock::duration> started, shortcuts_ready;
    std::thread reader([&] {
      if (!program.wait_for_line(quorvel::shell::kDesktopReady)) return;
      started = Clock::now() - spawned;
      // The page starts the shortcuts; without it the start-up's last line is the measure.
      if (program.wait_for_line(dd::kShortcutsReady, std::chrono::seconds(20))) shortcuts_ready = Clock::now() - spawned;
    });
    const bool registered = desk.session().registered_item(std::chrono::seconds(60)).has_value();
    const double tray_ms = ms(Clock::now() - spawned);
    reader.join();
    if (!registered || !started) {
      state.SkipWithError("the start did not complete with a tray item");
      return;
    }
    const double ready_ms = ms(shortcuts_ready.value_or(*started));
    tray += tray_ms;
    ready += ready_ms;
    state.SetIterationTime(std::max(tray_ms, ready_ms) / 1000.0);
    state.SetLabel(shortcuts_ready ? "shortcuts" : "start-up complete (the page did not start the shortcuts)");
  }
  state.counters["tray_ms"] = benchmark::Counter(tray, benchmark::Counter::kAvgIterations);
  state.counters["ready_ms"] = benchmark::Counter(ready, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToReady)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

enum class SessionBus : int { kWithKeyring = 0, kWithoutKeyring = 1, kNone = 2 };

const char* bus_label(SessionBus bus) {
  switch (bus) {
    case SessionBus::kWithKeyring:
      return "session bus with gnome-keyring";
    case SessionBus::kWithoutKeyring:
      return "session bus, no keyring";
    case SessionBus::kNone:
      break;
  }
  return "no session bus";
}

void BM_DictationLatency(benchmark::State& state) {
  const auto bus = static_cast<SessionBus>(state.range(0));
  dd::DictationDesk desk;
  if (const auto failure = desk.start()) {
    state.SkipWithError(failure->c_str());
    return;
  }
  quorvel::platform::keychain::testing::PrivateSecretService keyring;
  if (bus == SessionBus::kWithKeyring) {
    if (const auto failure = keyring.start(desk.session().environment().at("DBUS_SESSION_BUS_ADDRESS"))) {
      state.SkipWithError(failure->c_str());
      return;
    }
  }
  // The private runtime folder holds no bus socket either, so the binary finds no bus at all.
  if (bus == SessionBus::kNone) desk.session().environment().erase("DBUS_SESSION_BUS_ADDRESS");
  const auto sentences = dd::make_sentences(desk.scratch() / "speech", 1, 2026);
  if (sentences.size() != 1) {
    state.SkipWithError("the speech could not be made");
    return;
  }
  const auto program = desk.launch();
  if (!program) {
    state.SkipWithError("the desktop start did not complete");
    return;
  }

  // The arrival of the next line holding `text`, none when it does not come.
  const auto arrival = [&](const char* text) -> std::optional<Clock::time_point> {
    if (!program->wait_for_line(text, std::chrono::seconds(60))) return std::nullopt;
    return Clock::now();
  };
  // The line may have come before the start-up's last one, which the launch waited for.
  const auto prepared = [&] {
    for (const char* line : {"Recorder ready for the first recording", "VAD backend ("}) {
      if (program->output().find(line) != std::string::npos) return true;
    }
    return false;
  };
  // Reading for one line keeps the others in the output.
  for (const auto until = Clock::now() + std::chrono::seconds(60); !prepared() && Clock::now() < until;) {
    program->wait_for_line("VAD backend (", std::chrono::milliseconds(100));
  }
  if (!prepared()) {
    state.SkipWithError("the start-up did not prepare the first recording");
    return;
  }
  // The rest of the start-up (the tray, the pages) settles meanwhile, so the first toggle meets
  // the same program whichever line it waited for.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> starts, overlays;
  double transcripts = 0, computes = 0;
  for (auto _ : state) {
    if (!quorvel::shell::window_becomes_hidden(dd::kOverlayTitle, std::chrono::seconds(10))) {
      state.SkipWithError("the last dictation's overlay stayed");
      return;
    }
    const auto toggled = Clock::now();
    ::kill(program->pid(), SIGUSR2);
    // Watched beside the reading of the lines, which stamps each on arrival.
    std::optional<Clock::time_point> shown;
    std::thread overlay_watch(
        [&] { shown = quorvel::shell::window_mapped_at(dd::kOverlayTitle, std::chrono::seconds(10)); });
    const auto recording = arrival("Recording requested for binding");
    overlay_watch.join();
    if (!recording || !shown || !desk.wait_for_recording(*program) || !desk.speak(sentences[0].wav)) {
      state.SkipWithError("the recording did not run");
      return;
    }
    starts.push_back(ms(*recording - toggled));
    overlays.push_back(ms(*shown - toggled));
    ::kill(program->pid(), SIGUSR2);
    const auto run = arrival("zelcor-engine run:");
    const auto evidence = arrival("Output language evidence");
    const auto metrics = program->wait_for_line("[metrics] session ", std::chrono::seconds(60));
    // A negative time: the metrics line is missing or names none.
    const double transcribed = metrics ? release_to_transcript_ms(*metrics).value_or(-1) : -1;
    // Without a bus there is no tray host, so the main window shows and takes the focus: the text
    // stays on the clipboard and the metrics line above ends the dictation.
    const bool delivered = bus == SessionBus::kNone || desk.wait_for_paste();
    if (!run || !evidence || transcribed < 0 || !delivered) {
      state.SkipWithError("the dictation gave no transcript");
      return;
    }
    computes += ms(*evidence - *run);
    transcripts += transcribed;
    state.SetIterationTime(transcribed / 1000.0);
  }
  const auto n = static_cast<double>(starts.size());
  state.counters["compute_ms"] = computes / n;
  state.counters["overhead_ms"] = (transcripts - computes) / n;
  // The mean of the figures after the first.
  const auto later = [](const std::vector<double>& figures) {
    double sum = 0;
    for (std::size_t i = 1; i < figures.size(); ++i) sum += figures[i];
    return figures.size() > 1 ? sum / static_cast<double>(figures.size() - 1) : 0.0;
  };
  state.counters["first_start_ms"] = starts.front();
  state.counters["later_start_ms"] = later(starts);
  state.counters["first_overlay_ms"] = overlays.front();
  state.counters["later_overlay_ms"] = later(overlays);
  state.SetLabel(bus_label(bus));
}
BENCHMARK(BM_DictationLatency)
    ->ArgName("bus")
    ->Arg(static_cast<int>(SessionBus::kWithKeyring))
    ->Arg(static_cast<int>(SessionBus::kWithoutKeyring))
    ->Arg(static_cast<int>(SessionBus::kNone))
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
