#include "webkit_page_shots.h"

#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "assets/asset_table.h"
#include "ipc/page_ipc.h"
#include "ipc/page_ipc_script.h"
#include "shell/desktop_app/page_questions.h"
#include "testing/command.h"
#include "testing/image_colours.h"
#include "testing/prerequisites.h"

namespace quorvel::web_pages {

namespace {

namespace fs = std::filesystem;
using core::json::Json;

// The address query that gives a window's later page its own ready selector (the window keeps the
// init scripts it was made with); a new query also makes the same page load anew.
std::string shot_query(const PageShot& shot) {
  std::string encoded = "?shot=";
  for (unsigned char c : Json(shot.ready_selector).dump()) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (std::isalnum(c)) encoded += static_cast<char>(c);
    else encoded += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return encoded;
}

// Collects the page's uncaught errors from its start, waits for it to be drawn and reports.
std::string readiness_script(const PageShot& shot) {
  return R"JS((() => {
  const errors = [];
  window.addEventListener('error', (event) => errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => errors.push(String(event.reason)));
  const label = )JS" + Json(shot.label).dump() + R"JS(;
  const asked = new URLSearchParams(location.search).get('shot');
  const selector = asked !== null ? JSON.parse(asked) : )JS" + Json(shot.ready_selector).dump() + R"JS(;
  const present = () =>
    new Promise((resolve) => {
      if (document.querySelector(selector)) return resolve();
      const watcher = new MutationObserver(() => {
        if (!document.querySelector(selector)) return;
        watcher.disconnect();
        resolve();
      });
      watcher.observe(document, { childList: true, subtree: true, attributes: true });
    });
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  window.addEventListener('load', async () => {
    let settingsKeys = null;
    try {
      settingsKeys = Object.keys(await window.__QUORVEL_IPC__.invoke('get_app_settings')).length;
    } catch (error) {
      errors.push('get_app_settings: ' + String(error));
    }
    await present();
    await document.fonts.ready;
    await frame();
    await frame();
    const readyText = document.querySelector(selector)?.textContent ?? null;
    window.__QUORVEL_CHANNEL__.send(JSON.stringify({ shot: label, errors, settings_keys: settingsKeys, ready_text: readyText }));
  });
})();
)JS";
}

// Answers {"kind": "locate", "id": N, "selector": S} on the page channel with
// {"located": N, "point": {x, y} or null}: the middle of the first drawn element matching S, in
// device pixels of the page's viewport, scrolled into view first.
constexpr const char* kLocatorScript = R"JS((() => {
  const channel = window.__QUORVEL_CHANNEL__;
  channel.listen((text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (message.kind !== 'locate') return;
    const drawn = (element) => {
      const box = element.getBoundingClientRect();
      return box.width > 0 && box.height > 0;
    };
    const found = [...document.querySelectorAll(message.selector)].find(drawn);
    let point = null;
    let value = null;
    if (found) {
      found.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      const box = found.getBoundingClientRect();
      const scale = window.devicePixelRatio || 1;
      point = { x: Math.round((box.left + box.width / 2) * scale), y: Math.round((box.top + box.height / 2) * scale) };
      if (typeof found.value === 'string') value = found.value;
    }
    channel.send(JSON.stringify({ located: message.id, point, value }));
  });
})();
)JS";

fs::path unique_folder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

WebkitPageShots::WebkitPageShots() = default;

WebkitPageShots::~WebkitPageShots() {
  core_.reset();
  if (!data_dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(data_dir_, ignored);
  }
}

std::optional<std::string> WebkitPageShots::start(std::optional<fs::path> worker_program) {
  const assets::AssetTable& table = assets::AssetTable::embedded();
  for (const assets::StoredAsset& entry : table.entries()) {
    auto bytes = table.get(entry.path);
    if (!bytes) return "the embedded asset " + std::string(entry.path) + " does not decompress";
    gui_.assets[std::string(entry.path)] = std::string(bytes->begin(), bytes->end());
  }
  if (auto missing = platform::testing::missing_tools({"import", "identify", "convert"})) return missing;
  if (auto failure = gui_.start({.key_repeat = false})) return failure;

  const char* wanted = std::getenv("QUORVEL_SCREENSHOTS");
  folder_ = wanted && *wanted ? fs::path(wanted) : unique_folder("quorvel-webkit-shots-");
  std::error_code error;
  fs::create_directories(folder_, error);
  if (folder_.empty() || error) return "no folder for the screenshots";
  data_dir_ = unique_folder("quorvel-webkit-core-");
  if (data_dir_.empty()) return "no data folder for the core";

  core_ = std::make_unique<ipc::testing::PageCore>(ipc::testing::PageCoreOptions{
      .data_dir = data_dir_,
      .local_origins = {std::string(ipc::kAssetPageOrigin)},
      .post = [this](const std::string& window, std::string text) {
        if (auto target = gui_.desktop().window(window)) target.value()->post_to_page(text);
      },
      .main_loop = gui_.loop(),
      .worker_program = std::move(worker_program),
      .ask = shell::desktop_app::ask_on_desktop(gui_.desktop_handle())});
  gui_.on_page_message = [this](desktop::Window& window, const std::string& text, const std::string& origin) {
    core_->receive(window.label(), origin, text);
  };
  return std::nullopt;
}

void WebkitPageShots::run(const std::function<void()>& scenario) { gui_.run(scenario); }

desktop::Result<std::shared_ptr<desktop::Window>> WebkitPageShots::show_page(const PageShot& shot) {
  if (auto existing = gui_.desktop().window(shot.label)) {
    std::shared_ptr<desktop::Window> window = existing.value();
    for (const desktop::Status& step : {window->set_size(shot.size), window->set_position({0, 0}),
                                        window->navigate(shot.page + shot_query(shot)), window->show()})
      if (!step.ok()) return desktop::Result<std::shared_ptr<desktop::Window>>::failure(step.error());
    return window;
  }
  desktop::WindowOptions options;
  options.label = shot.label;
  options.page = shot.page;
  options.title = "Quorvel " + shot.label;
  options.inner_size = shot.size;
  options.position = desktop::LogicalPosition{0, 0};
  options.visible = true;
  options.panel = shot.panel;
  options.init_scripts = {ipc::page_ipc_script(), readiness_script(shot), kLocatorScript};
  return gui_.desktop().create_window(options);
}

Json WebkitPageShots::show(const PageShot& shot) {
  auto window = show_page(shot);
  if (!window) {
    ADD_FAILURE() << shot.label << ": " << window.error();
    return nullptr;
  }
  // A route and the events are sent until the content they bring shows: the page listens only
  // once it has started.
  const bool sends = !shot.route.empty() || !shot.events.empty();
  const auto report_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < report_deadline) {
    if (!shot.route.empty()) core_->app().emit_to(shot.label, "navigate", Json(shot.route));
    for (const auto& [name, payload] : shot.events) core_->app().emit_to(shot.label, name, payload);
    auto message = gui_.page_messages.next(std::chrono::milliseconds(sends ? 200 : 30000));
    if (!message) continue;
    Json parsed = Json::parse(message->text, nullptr, false);
    if (message->window == shot.label && parsed.is_object() && parsed.value("shot", "") == shot.label) return parsed;
  }
  ADD_FAILURE() << shot.label << ": the page did not report that it was drawn";
  return nullptr;
}

ShotReport WebkitPageShots::shoot(const PageShot& shot) {
  ShotReport report;
  report.page = show(shot);
  if (report.page.is_null()) return report;
  gui_.sync_display();
  report.image = folder_ / ("webkit-" + (shot.name.empty() ? shot.label : shot.name) + ".png");
  const std::string crop = std::to_string(static_cast<int>(shot.size.width)) + "x" +
                           std::to_string(static_cast<int>(shot.size.height)) + "+0+0";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    auto taken = platform::testing::run_command({"import", "-window", "root", "-crop", crop, report.image.string()});
    EXPECT_TRUE(taken.ok()) << shot.label << ": " << taken.err;
    if (!taken.ok()) break;
    report.colours = platform::testing::distinct_colours(report.image);
    if (!shot.shown_colour.empty()) report.shown_pixels = platform::testing::pixels_of_colour(report.image, shot.shown_colour);
    if (report.colours >= shot.drawn_colours && report.shown_pixels >= shot.shown_pixels) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  auto window = gui_.desktop().window(shot.label);
  EXPECT_TRUE(window && window.value()->hide().ok()) << shot.label;
  gui_.sync_display();
  return report;
}

Json WebkitPageShots::find_drawn(const std::string& label, const std::string& selector,
                                 std::chrono::milliseconds limit) {
  auto window = gui_.desktop().window(label);
  if (!window) {
    ADD_FAILURE() << label << ": " << window.error();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int id = 1; std::chrono::steady_clock::now() < deadline; ++id) {
    window.value()->post_to_page(Json{{"kind", "locate"}, {"id", id}, {"selector", selector}}.dump());
    while (auto message = gui_.page_messages.next(std::chrono::seconds(5))) {
      Json parsed = Json::parse(message->text, nullptr, false);
      if (message->window != label || !parsed.is_object() || parsed.value("located", 0) != id) continue;
      if (!parsed["point"].is_object()) break;
      auto origin = window.value()->outer_position();
      if (!origin) break;
      parsed["point"]["x"] = origin.value().x + parsed["point"]["x"].get<int>();
      parsed["point"]["y"] = origin.value().y + parsed["point"]["y"].get<int>();
      return parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << label << ": nothing drawn matches " << selector;
  return nullptr;
}

std::optional<desktop::PhysicalPosition> WebkitPageShots::locate(const std::string& label, const std::string& selector,
                                                                 std::chrono::milliseconds limit) {
  const Json found = find_drawn(label, selector, limit);
  if (found.is_null()) return std::nullopt;
  return desktop::PhysicalPosition{found["point"]["x"].get<int>(), found["point"]["y"].get<int>()};
}

std::optional<std::string> WebkitPageShots::value_of(const std::string& label, const std::string& selector) {
  const Json found = find_drawn(label, selector, std::chrono::seconds(30));
  if (found.is_null() || !found["value"].is_string()) return std::nullopt;
  return found["value"].get<std::string>();
}

}  // namespace quorvel::web_pages
