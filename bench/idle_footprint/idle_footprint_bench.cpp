// Starts the real binary (main window shown) on a fresh private desk, `runs` times (argument 1,
// default 5), and prints min/median/max of:
//   first_paint_ms   exec → the shell's line that the main window painted its loaded page
//   idle_pss_mb      PSS (/proc/<pid>/smaps_rollup) of the main process and all its descendants
//                    (the WebKit web and network processes) once the sum settles
//   idle_anon_mb     its anonymous part, which page-cache reclaim on a loaded machine leaves alone
//   overlay_ms       the first dictation's toggle (SIGUSR2) → the overlay window visible on the display
//   overlay_paint_ms the same toggle → the shell's line that the overlay painted its page (a hidden
//                    window paints nothing, so this is its first paint whenever its page loaded)
// and the processes behind the last run's footprint. Goals: first paint under 1 s, idle under 250 MB.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"

namespace {

namespace dd = quorvel::desktop_dictation;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The main window's line: the hidden overlay paints only once it is shown.
constexpr const char* kFirstPaint = "Window main painted its page";
constexpr const char* kOverlayPaint = "Window recording_overlay painted its page";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (const auto parent = parent_of(pid)) parents[pid] = *parent;
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// The PSS lines of smaps_rollup in kB: the whole, and its anonymous (heap, stacks, written
// library pages) and file-backed parts; the file part shrinks when the kernel reclaims page cache
// under memory pressure, the anonymous part does not. None when the process is gone or unreadable.
struct Pss {
  long total_kb = 0;
  long anon_kb = 0;
  long file_kb = 0;
};

std::optional<Pss> pss_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  Pss pss;
  bool found = false;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> pss.total_kb;
      found = true;
    } else if (key == "Pss_Anon:") {
      rollup >> pss.anon_kb;
    } else if (key == "Pss_File:") {
      rollup >> pss.file_kb;
    }
    rollup.ignore(1 << 12, '\n');
  }
  if (!found) return std::nullopt;
  return pss;
}

std::string command_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

struct Footprint {
  long total_kb = 0;
  long anon_kb = 0;
  std::vector<std::pair<std::string, Pss>> processes;
};

Footprint footprint(pid_t root) {
  Footprint f;
  for (pid_t pid : process_tree(root)) {
    if (const auto pss = pss_of(pid)) {
      f.total_kb += pss->total_kb;
      f.anon_kb += pss->anon_kb;
      f.processes.emplace_back(command_of(pid), *pss);
    }
  }
  return f;
}

// Samples once a second until three samples in a row lie within 1% of each other (at most 40 s).
Footprint settled_footprint(pid_t root) {
  std::vector<Footprint> samples;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    samples.push_back(footprint(root));
    if (samples.size() < 3) continue;
    const auto last = samples.end() - 3;
    const auto [low, high] = std::minmax_element(last, samples.end(), [](const Footprint& a, const Footprint& b) {
      return a.total_kb < b.total_kb;
    });
    if (high->total_kb - low->total_kb <= high->total_kb / 100) break;
  }
  return samples.back();
}

struct Run {
  double first_paint_ms = 0;
  double idle_mb = 0;
  double idle_anon_mb = 0;
  std::optional<double> overlay_ms;
  std::optional<double> overlay_paint_ms;
  Footprint footprint;
};

std::optional<Run> one_run(std::string& failure) {
  dd::DictationDesk desk;
  if (const auto why = desk.start({{"shortcut_activation", "toggle"}})) {
    failure = *why;
    return std::nullopt;
  }
  const auto binary = quorvel::shell::quorvel_binary();
  const auto spawned = Clock::now();
  quorvel::shell::RunningProgram program(binary, {binary.string()}, desk.session().environment());
  if (!program.wait_for_line(kFirstPaint, std::chrono::seconds(60))) {
    failure = "the main window reported no first paint:\n" + program.output();
    return std::nullopt;
  }
  Run run;
  run.first_paint_ms = ms(Clock::now() - spawned);
  if (!dd::output_has(program, quorvel::shell::kDesktopReady) &&
      !program.wait_for_line(quorvel::shell::kDesktopReady, std::chrono::seconds(60))) {
    failure = "the start-up did not complete";
    return std::nullopt;
  }
  run.footprint = settled_footprint(program.pid());
  run.idle_mb = run.footprint.total_kb / 1024.0;
  run.idle_anon_mb = run.footprint.anon_kb / 1024.0;

  const bool painted_while_idle = dd::output_has(program, kOverlayPaint);
  const auto toggled = Clock::now();
  ::kill(program.pid(), SIGUSR2);
  if (const auto shown = quorvel::shell::window_mapped_at(dd::kOverlayTitle, std::chrono::seconds(10))) run.overlay_ms = ms(*shown - toggled);
  if (!painted_while_idle &&
      (dd::output_has(program, kOverlayPaint) || program.wait_for_line(kOverlayPaint, std::chrono::seconds(10)))) {
    run.overlay_paint_ms = ms(Clock::now() - toggled);
  }
  if (desk.wait_for_recording(program)) ::kill(program.pid(), SIGUSR2);
  program.stop(SIGTERM);
  return run;
}

void print_row(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-16s (no samples)\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf("%-16s min %8.1f  median %8.1f  max %8.1f  (%zu runs)\n", name, values.front(), median, values.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> paints, idles, anons, overlays, overlay_paints;
  Footprint last;
  for (int i = 0; i < runs; ++i) {
    std::string failure;
    const auto run = one_run(failure);
    if (!run) {
      std::fprintf(stderr, "run %d failed: %s\n", i + 1, failure.c_str());
      return 1;
    }
    std::printf("run %d: first paint %.1f ms, idle %.1f MB (anonymous %.1f), overlay %s ms, painted %s ms\n", i + 1,
                run->first_paint_ms, run->idle_mb, run->idle_anon_mb,
                run->overlay_ms ? std::to_string(*run->overlay_ms).c_str() : "(not shown)",
                run->overlay_paint_ms ? std::to_string(*run->overlay_paint_ms).c_str() : "(no line)");
    std::fflush(stdout);
    paints.push_back(run->first_paint_ms);
    idles.push_back(run->idle_mb);
    anons.push_back(run->idle_anon_mb);
    if (run->overlay_ms) overlays.push_back(*run->overlay_ms);
    if (run->overlay_paint_ms) overlay_paints.push_back(*run->overlay_paint_ms);
    last = run->footprint;
  }
  print_row("first_paint_ms", paints);
  print_row("idle_pss_mb", idles);
  print_row("idle_anon_mb", anons);
  print_row("overlay_ms", overlays);
  print_row("overlay_paint_ms", overlay_paints);
  std::printf("last run's processes (PSS: whole, anonymous, file-backed):\n");
  for (const auto& [name, pss] : last.processes) {
    std::printf("  %-20s %8.1f MB %8.1f MB %8.1f MB\n", name.c_str(), pss.total_kb / 1024.0, pss.anon_kb / 1024.0,
                pss.file_kb / 1024.0);
  }
  return 0;
}
