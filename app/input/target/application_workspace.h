#pragma once

// The running applications as the desktop knows them, by application id (the process id, or a
// negative id the platform gives an application that announces no process id): which one is in front,
// whether one still runs, and a request to bring one forward. The platform layer implements it
// (EWMH on X11); delivery of a dictation's text uses it to return to the application the
// dictation started in.

#include <cstdint>

namespace quorvel::input {

class ApplicationWorkspace {
 public:
  virtual ~ApplicationWorkspace() = default;
  // The application id of the frontmost application; 0 when there is none.
  virtual std::int32_t frontmost_pid() = 0;
  // An application with this process id runs and has a window.
  virtual bool is_running(std::int32_t pid) = 0;
  // Asks for the application to come to the front; false when no application has the id. The
  // application may come forward later, or never.
  virtual bool activate(std::int32_t pid) = 0;
  // False where the desktop tells nothing about its applications (GNOME and KDE on Wayland):
  // no dictation then has a target, and the focused window is known only to the desktop.
  virtual bool knows_applications() const { return true; }
};

}  // namespace quorvel::input
