// gtest and the core first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "core/app_handle.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <optional>
#include <vector>

#include "testing/xvfb_display.h"
#include "x11/x11_frontmost_window.h"
#include "x11/x11_workspace.h"

namespace quorvel::platform::x11 {
namespace {

using quorvel::platform::testing::XvfbDisplay;

// Plays the window manager on its own connection: keeps the client list and the active window
// on the root, and answers activation requests when the test asks it to.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    XSelectInput(display_, root(), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~FakeWindowManager() { XCloseDisplay(display_); }

  Window add_client(std::optional<long> pid) {
    const Window window = XCreateSimpleWindow(display_, root(), 0, 0, 10, 10, 0, 0, 0);
    if (pid) {
      long value = *pid;
      XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    clients_.push_back(static_cast<long>(window));
    publish_clients();
    return window;
  }
  void publish_clients() {
    XChangeProperty(display_, root(), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(clients_.data()), static_cast<int>(clients_.size()));
    XSync(display_, False);
  }
  void forget_client_list() {
    XDeleteProperty(display_, root(), atom("_NET_CLIENT_LIST_STACKING"));
    XSync(display_, False);
  }
  void set_active(long window) {
    XChangeProperty(display_, root(), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display_, False);
  }
  void destroy(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }

  struct Request {
    Window window;
    long source;
  };
  // The next activation request; none when none comes within ten seconds (a failure bound).
  std::optional<Request> next_request() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW")) {
          return Request{event.xclient.window, event.xclient.data.l[0]};
        }
      }
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, 100);
    }
    return std::nullopt;
  }

 private:
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  Display* display_;
  std::vector<long> clients_;
};

class X11WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    wm_.emplace(xvfb_.name());
    auto opened = X11Workspace::open(xvfb_.name());
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    workspace_ = std::move(std::get<0>(opened));
  }

  XvfbDisplay xvfb_;
  std::optional<FakeWindowManager> wm_;
  std::unique_ptr<X11Workspace> workspace_;
};

TEST_F(X11WorkspaceTest, FindsTheFrontmostAndTheRunningApplications) {
  EXPECT_EQ(workspace_->frontmost_pid(), 0) << "no active window announced";
  const Window editor = wm_->add_client(4242);
  const Window terminal = wm_->add_client(5151);
  wm_->add_client(std::nullopt);
  wm_->set_active(static_cast<long>(terminal));
  EXPECT_EQ(workspace_->frontmost_pid(), 5151);
  EXPECT_TRUE(workspace_->is_running(4242));
  EXPECT_TRUE(workspace_->is_running(5151));
  EXPECT_FALSE(workspace_->is_running(777));
  EXPECT_FALSE(workspace_->activate(777));

  wm_->destroy(editor);  // still in the stale client list
  EXPECT_FALSE(workspace_->is_running(4242));
  EXPECT_FALSE(workspace_->activate(4242));

  wm_->forget_client_list();  // then the root's children are the candidates
  EXPECT_TRUE(workspace_->is_running(5151));
}

TEST_F(X11WorkspaceTest, ActivationAsksTheWindowManagerForTheTopmostWindowOfTheProcess) {
  wm_->add_client(4242);
  const Window upper = wm_->add_client(4242);
  const Window other = wm_->add_client(5151);
  wm_->set_active(static_cast<long>(other));

  ASSERT_TRUE(workspace_->activate(4242));
  const auto request = wm_->next_request();
  ASSERT_TRUE(request) << "the window manager got no request";
  EXPECT_EQ(request->window, upper);
  EXPECT_EQ(request->source, 2) << "sent as a pager, which focus-stealing prevention lets through";
  EXPECT_EQ(workspace_->frontmost_pid(), 5151) << "nothing changes until the window manager acts";
  wm_->set_active(static_cast<long>(request->window));
  EXPECT_EQ(workspace_->frontmost_pid(), 4242);
}

TEST_F(X11WorkspaceTest, AnApplicationWithoutProcessIdIsFollowedByItsWindow) {
  const Window tk = wm_->add_client(std::nullopt);
  const Window other = wm_->add_client(5151);
  wm_->set_active(static_cast<long>(tk));
  const std::int32_t id = workspace_->frontmost_pid();
  EXPECT_EQ(id, application_id(0, tk));
  EXPECT_LT(id, 0);
  EXPECT_TRUE(workspace_->is_running(id));

  wm_->set_active(static_cast<long>(other));
  ASSERT_TRUE(workspace_->activate(id));
  const auto request = wm_->next_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->window, tk);

  wm_->destroy(tk);
  EXPECT_FALSE(workspace_->is_running(id));
}

TEST_F(X11WorkspaceTest, StartUpRegistersItAsTheApplicationsWorkspace) {
  const auto app = core::AppHandle::create();
  ASSERT_EQ(install_x11_workspace(app, xvfb_.name()), std::nullopt);
  const auto workspace = app.try_state<input::ApplicationWorkspace>();
  ASSERT_TRUE(workspace);
  wm_->set_active(static_cast<long>(wm_->add_client(4242)));
  EXPECT_EQ(workspace->frontmost_pid(), 4242);
  EXPECT_EQ(install_x11_workspace(app, xvfb_.name()), std::nullopt);
  EXPECT_EQ(app.try_state<input::ApplicationWorkspace>(), workspace) << "the first registration stays";
}

TEST(X11WorkspaceWithoutServer, AnUnreachableDisplayIsReported) {
  auto opened = X11Workspace::open(":9871");
  ASSERT_EQ(opened.index(), 1u);
  EXPECT_EQ(std::get<1>(opened), "Cannot open the X display ':9871'");
  const auto app = core::AppHandle::create();
  EXPECT_EQ(install_x11_workspace(app, ":9871"), "Cannot open the X display ':9871'");
  EXPECT_FALSE(app.try_state<input::ApplicationWorkspace>());
}

}  // namespace
}  // namespace quorvel::platform::x11
