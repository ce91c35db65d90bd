#include "shell/desktop_app/page_questions.h"

#include <stdexcept>
#include <utility>

namespace quorvel::shell::desktop_app {
namespace {

desktop::Question desktop_question(const ipc::DialogQuestion& asked) {
  desktop::QuestionKind kind = desktop::QuestionKind::Info;
  if (asked.kind == "warning") kind = desktop::QuestionKind::Warning;
  if (asked.kind == "error") kind = desktop::QuestionKind::Error;
  return {asked.title, asked.message, kind, asked.ok_label, asked.cancel_label};
}

}  // namespace

PageAsker ask_on_desktop(std::weak_ptr<desktop::Desktop> desktop) {
  return [weak = std::move(desktop)](const ipc::DialogQuestion& asked, std::function<void(bool)> answered) {
    const auto alive = weak.lock();
    if (!alive) throw std::runtime_error("the desktop has closed");
    desktop::Status shown = alive->ask(asked.window, desktop_question(asked), std::move(answered));
    if (!shown) throw std::runtime_error(shown.error());
  };
}

}  // namespace quorvel::shell::desktop_app
