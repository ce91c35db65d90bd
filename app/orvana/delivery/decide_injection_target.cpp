#include "orvana/delivery/decide_injection_target.h"

#include <memory>
#include <optional>

#include "core/ascii_text.h"
#include "input/paste/paste_facilities.h"
#include "orvana/orvana_log.h"

namespace quorvel::orvana {
namespace {

// Leaves the text on the clipboard: copied {detail}, or failed with the clipboard's error.
DeliveryResult copy_instead(const DeliveryServices& services, const std::string& text, std::string detail) {
  if (auto error = services.write_clipboard(text)) return DeliveryResult::failed(std::move(*error));
  return DeliveryResult::copied(std::move(detail));
}

DeliveryResult insert(const DeliveryServices& services, const std::string& text, TargetStatus status) {
  if (auto miss = services.paste(text)) {
    if (miss->error.empty()) {
      kOrvanaLog.warn("Paste did not reach the application ({}); copying to clipboard instead", miss->reason);
    } else {
      kOrvanaLog.warn("Paste failed ({}); copying to clipboard instead", miss->error);
    }
    return copy_instead(services, text, std::move(miss->reason));
  }
  return DeliveryResult::inserted(status);
}

// Ready or Restored when the target is (or comes) in front, else why it is not.
TargetStatus bring_forward(const DeliveryServices& services, std::int32_t pid) {
  auto& workspace = services.workspace;
  if (workspace.frontmost_pid() == pid) return TargetStatus::Ready;
  const auto deadline = services.clock.now() + services.timings.deadline;
  int attempts = 0;
  while (services.clock.now() < deadline) {
    if (attempts < services.timings.activation_requests) {
      workspace.activate(pid);
      ++attempts;
    }
    services.clock.sleep_for(services.timings.poll);
    if (workspace.frontmost_pid() == pid) return TargetStatus::Restored;
    if (!workspace.is_running(pid)) return TargetStatus::Gone;
  }
  return TargetStatus::FocusLost;
}

// Stands in where the desktop's windows could not be followed: no application is known, so every
// text is left on the clipboard as for an unknown target.
class NoWorkspace final : public input::ApplicationWorkspace {
 public:
  std::int32_t frontmost_pid() override { return 0; }
  bool is_running(std::int32_t) override { return false; }
  bool activate(std::int32_t) override { return false; }
};

}  // namespace

DeliveryResult deliver_final_text(const DeliveryServices& services, const std::string& text,
                                  const std::optional<DictationTarget>& target, bool auto_paste) {
  if (!auto_paste) return copy_instead(services, text, "auto_paste_off");
  TargetStatus status = TargetStatus::Unknown;
  // Only the desktop knows the focused window: paste into it, and let its read of the text
  // confirm the paste (a window that does not read it leaves the text on the clipboard).
  if (!target && !services.workspace.knows_applications()) return insert(services, text, status);
  if (target) {
    if (!services.workspace.is_running(target->pid)) {
      status = TargetStatus::Gone;
    } else if (target->elevated) {
      status = TargetStatus::Elevated;
    } else {
      status = bring_forward(services, target->pid);
    }
  }
  if (status == TargetStatus::Ready || status == TargetStatus::Restored) return insert(services, text, status);
  std::string detail = core::ascii_lower(target_status_name(status));
  kOrvanaLog.info("Not injecting: target is {}; copying to clipboard instead", detail);
  return copy_instead(services, text, std::move(detail));
}

DeliveryResult decide_injection_target(const core::AppHandle& app, const std::string& text,
                                       const std::optional<DictationTarget>& target, bool auto_paste) {
  std::shared_ptr<input::ApplicationWorkspace> workspace = app.try_state<input::ApplicationWorkspace>();
  std::optional<DictationTarget> known_target = target;
  if (!workspace) {
    kOrvanaLog.warn("The running applications cannot be followed; the text goes to the clipboard");
    workspace = std::make_shared<NoWorkspace>();
    known_target.reset();
  }
  const DeliveryServices services{
      .workspace = *workspace,
      .paste = [&app](const std::string& t) { return input::paste_transcript(app, t); },
      .write_clipboard = [&app](const std::string& t) { return input::write_clipboard_text(app, t); },
      .clock = app.clock(),
  };
  return deliver_final_text(services, text, known_target, auto_paste);
}

}  // namespace quorvel::orvana
