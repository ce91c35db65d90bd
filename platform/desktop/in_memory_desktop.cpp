#include "desktop/in_memory_desktop.h"

#include <cmath>
#include <utility>

namespace quorvel::desktop {

// Window.

InMemoryWindow::InMemoryWindow(WindowOptions options) : options_(std::move(options)), visible_(options_.visible) {}

std::optional<std::string> InMemoryWindow::enter(const std::string& operation) {
  calls_.push_back(operation);
  auto failure = failures_.find(operation);
  if (failure == failures_.end()) return std::nullopt;
  return failure->second;
}

#define QUORVEL_IN_MEMORY_ENTER(R, operation)        \
  std::lock_guard lock(mutex_);                      \
  if (auto failure = enter(operation)) return R::failure(*failure)

Status InMemoryWindow::show() {
  QUORVEL_IN_MEMORY_ENTER(Status, "show");
  visible_ = true;
  return Status::success();
}

Status InMemoryWindow::hide() {
  QUORVEL_IN_MEMORY_ENTER(Status, "hide");
  visible_ = false;
  return Status::success();
}

Status InMemoryWindow::unminimize() {
  QUORVEL_IN_MEMORY_ENTER(Status, "unminimize");
  return Status::success();
}

Status InMemoryWindow::set_focus() {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_focus");
  return Status::success();
}

Result<bool> InMemoryWindow::is_visible() {
  QUORVEL_IN_MEMORY_ENTER(Result<bool>, "is_visible");
  return visible_;
}

Result<Theme> InMemoryWindow::theme() {
  QUORVEL_IN_MEMORY_ENTER(Result<Theme>, "theme");
  return theme_ ? *theme_ : desktop_theme_;
}

Status InMemoryWindow::set_theme(std::optional<Theme> theme) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_theme");
  theme_ = theme;
  return Status::success();
}

Result<PhysicalSize> InMemoryWindow::inner_size() {
  QUORVEL_IN_MEMORY_ENTER(Result<PhysicalSize>, "inner_size");
  return PhysicalSize{static_cast<int>(std::lround(options_.inner_size.width * scale_)),
                      static_cast<int>(std::lround(options_.inner_size.height * scale_))};
}

Result<double> InMemoryWindow::scale_factor() {
  QUORVEL_IN_MEMORY_ENTER(Result<double>, "scale_factor");
  return scale_;
}

Status InMemoryWindow::set_size(LogicalSize size) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_size");
  options_.inner_size = size;
  return Status::success();
}

Status InMemoryWindow::set_position(LogicalPosition position) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_position");
  options_.position = position;
  return Status::success();
}

Result<PhysicalPosition> InMemoryWindow::outer_position() {
  QUORVEL_IN_MEMORY_ENTER(Result<PhysicalPosition>, "outer_position");
  LogicalPosition at = options_.position.value_or(LogicalPosition{});
  return PhysicalPosition{static_cast<int>(std::lround(at.x * scale_)), static_cast<int>(std::lround(at.y * scale_))};
}

Status InMemoryWindow::navigate(const std::string& page) {
  QUORVEL_IN_MEMORY_ENTER(Status, "navigate");
  options_.page = page;
  return Status::success();
}

Status InMemoryWindow::post_to_page(const std::string& text) {
  QUORVEL_IN_MEMORY_ENTER(Status, "post_to_page");
  posted_.push_back(text);
  return Status::success();
}

void InMemoryWindow::fail(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

std::vector<std::string> InMemoryWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> InMemoryWindow::posted_texts() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

LogicalSize InMemoryWindow::size() const {
  std::lock_guard lock(mutex_);
  return options_.inner_size;
}

std::optional<LogicalPosition> InMemoryWindow::position() const {
  std::lock_guard lock(mutex_);
  return options_.position;
}

std::string InMemoryWindow::page() const {
  std::lock_guard lock(mutex_);
  return options_.page;
}

void InMemoryWindow::set_desktop_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  desktop_theme_ = theme;
}

void InMemoryWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

// Tray icon.

InMemoryTrayIcon::InMemoryTrayIcon(TrayOptions options)
    : options_(std::move(options)), icon_(options_.icon), tooltip_(options_.tooltip) {}

std::optional<std::string> InMemoryTrayIcon::enter(const std::string& operation) {
  calls_.push_back(operation);
  auto failure = failures_.find(operation);
  if (failure == failures_.end()) return std::nullopt;
  return failure->second;
}

Status InMemoryTrayIcon::set_icon(const std::filesystem::path& png) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_icon");
  if (auto bad = bad_images_.find(png); bad != bad_images_.end()) return Status::failure(bad->second);
  icon_ = png;
  return Status::success();
}

Status InMemoryTrayIcon::set_menu(const Menu& menu) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_menu");
  menu_ = menu;
  return Status::success();
}

Status InMemoryTrayIcon::set_tooltip(const std::string& text) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_tooltip");
  tooltip_ = text;
  return Status::success();
}

Status InMemoryTrayIcon::set_visible(bool visible) {
  QUORVEL_IN_MEMORY_ENTER(Status, "set_visible");
  visible_ = visible;
  return Status::success();
}

Result<std::string> InMemoryTrayIcon::entry_text(const std::string& id) {
  QUORVEL_IN_MEMORY_ENTER(Result<std::string>, "entry_text");
  const MenuEntry* entry = menu_ ? find_menu_entry(*menu_, id) : nullptr;
  if (!entry) return Result<std::string>::failure("the tray menu has no entry `" + id + "`");
  return entry->text;
}

void InMemoryTrayIcon::fail(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

void InMemoryTrayIcon::fail_image(const std::filesystem::path& png, std::string error) {
  std::lock_guard lock(mutex_);
  bad_images_[png] = std::move(error);
}

void InMemoryTrayIcon::click(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = options_.on_menu_event;
  }
  if (handler) handler(id);
}

std::filesystem::path InMemoryTrayIcon::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::optional<Menu> InMemoryTrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::string InMemoryTrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

bool InMemoryTrayIcon::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::vector<std::string> InMemoryTrayIcon::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

#undef QUORVEL_IN_MEMORY_ENTER

// Desktop.

Result<std::shared_ptr<Window>> InMemoryDesktop::create_window(const WindowOptions& options) {
  using R = Result<std::shared_ptr<Window>>;
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find("create_window"); failure != failures_.end()) return R::failure(failure->second);
  if (options.label.empty()) return R::failure("a window needs a label");
  for (const auto& w : windows_) {
    if (w->label() == options.label) return R::failure("a window labelled `" + options.label + "` already exists");
  }
  auto window = std::make_shared<InMemoryWindow>(options);
  windows_.push_back(window);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<InMemoryWindow> InMemoryDesktop::in_memory_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> InMemoryDesktop::window(std::string_view label) {
  if (auto w = in_memory_window(label)) return std::shared_ptr<Window>(w);
  return Result<std::shared_ptr<Window>>::failure(window_not_found_text(label));
}

std::vector<std::string> InMemoryDesktop::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w->label());
  return labels;
}

void InMemoryDesktop::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  on_window_event_ = std::move(handler);
}

void InMemoryDesktop::set_page_message_handler(PageMessageHandler handler) {
  std::lock_guard lock(mutex_);
  on_page_message_ = std::move(handler);
}

bool InMemoryDesktop::raise_window_event(std::string_view label, const WindowEvent& event) {
  auto window = in_memory_window(label);
  if (!window) return false;
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_window_event_;
  }
  if (handler) handler(*window, event);
  return true;
}

bool InMemoryDesktop::raise_page_message(std::string_view label, const std::string& text,
                                         const std::string& origin) {
  auto window = in_memory_window(label);
  if (!window) return false;
  PageMessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_page_message_;
  }
  if (handler) handler(*window, text, origin);
  return true;
}

Result<std::vector<Monitor>> InMemoryDesktop::monitors() {
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find("monitors"); failure != failures_.end()) {
    return Result<std::vector<Monitor>>::failure(failure->second);
  }
  return monitors_;
}

Result<PhysicalPosition> InMemoryDesktop::cursor_position() {
  std::lock_guard lock(mutex_);
  if (!cursor_) return Result<PhysicalPosition>::failure("the display has no pointer");
  return *cursor_;
}

Result<std::shared_ptr<TrayIcon>> InMemoryDesktop::create_tray_icon(const TrayOptions& options) {
  using R = Result<std::shared_ptr<TrayIcon>>;
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find("create_tray_icon"); failure != failures_.end()) return R::failure(failure->second);
  tray_ = std::make_shared<InMemoryTrayIcon>(options);
  return std::shared_ptr<TrayIcon>(tray_);
}

bool InMemoryDesktop::tray_host_present() {
  std::lock_guard lock(mutex_);
  return tray_host_;
}

void InMemoryDesktop::set_tray_host(bool present) {
  std::lock_guard lock(mutex_);
  tray_host_ = present;
}

Status InMemoryDesktop::ask(std::string_view parent, const Question& question, AnswerHandler answered) {
  if (!in_memory_window(parent)) return Status::failure(window_not_found_text(parent));
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find("ask"); failure != failures_.end()) return Status::failure(failure->second);
  questions_.push_back({std::string(parent), question});
  open_questions_.push_back(std::move(answered));
  return Status::success();
}

std::vector<InMemoryDesktop::AskedQuestion> InMemoryDesktop::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

bool InMemoryDesktop::answer(bool yes) {
  AnswerHandler answered;
  {
    std::lock_guard lock(mutex_);
    if (open_questions_.empty()) return false;
    answered = std::move(open_questions_.front());
    open_questions_.pop_front();
  }
  answered(yes);
  return true;
}

Status InMemoryDesktop::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policies_.push_back(policy);
  if (auto failure = failures_.find("set_activation_policy"); failure != failures_.end()) {
    return Status::failure(failure->second);
  }
  return Status::success();
}

std::vector<ActivationPolicy> InMemoryDesktop::policies() const {
  std::lock_guard lock(mutex_);
  return policies_;
}

std::shared_ptr<InMemoryTrayIcon> InMemoryDesktop::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void InMemoryDesktop::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void InMemoryDesktop::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

void InMemoryDesktop::fail(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

}  // namespace quorvel::desktop
