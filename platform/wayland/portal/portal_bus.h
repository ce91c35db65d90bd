#pragma once

// The XDG desktop portal on the session bus (org.freedesktop.portal.Desktop), through GIO's D-Bus
// client. A portal request answers through a Request object's Response signal; request() makes
// the call with a handle token of its own, and waits for the answer, which may come only after
// the user has answered the portal's dialog. Signals are delivered on a thread of the bus's own.
//
//   auto bus = std::get<0>(PortalBus::open(""));
//   auto answer = bus->request(kInterface, "CreateSession", [](const std::string& token) {...});

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel::platform::wayland::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A GVariant reference that is given back when the last copy goes.
using Variant = std::shared_ptr<GVariant>;
Variant adopt(GVariant* value);

struct PortalAnswer {
  // 0 success, 1 the user cancelled, 2 anything else.
  std::uint32_t response = 2;
  Variant results;  // a{sv}
  // The results' string entry `key`, or none.
  std::optional<std::string> text(const char* key) const;
};

class PortalBus {
 public:
  // The bus at `address` (empty: the session bus of the environment), or why it cannot be reached.
  // A portal not running yet is started by the bus at the first call (D-Bus activation, as at a
  // login whose portal has not been asked anything yet); each call waits up to `call_limit` for
  // its reply, that start included.
  static std::variant<std::shared_ptr<PortalBus>, std::string> open(
      const std::string& address, std::chrono::milliseconds call_limit = std::chrono::seconds(5));
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // The portal's version of `interface`; 0 when no portal runs or it lacks the interface.
  std::uint32_t interface_version(const char* interface);

  // Calls `method`, whose parameters `parameters` builds with the handle token to pass among its
  // options, and waits up to `limit` for the Response. An error text when the call fails, the
  // portal does not answer in time or the bus is gone.
  using ParameterBuilder = std::function<GVariant*(const std::string& handle_token)>;
  std::variant<PortalAnswer, std::string> request(const char* interface, const char* method,
                                                  const ParameterBuilder& parameters, std::chrono::milliseconds limit);

  // Ends every request still waiting for its answer, and every later one, with an error text: the
  // application is closing and waits for no dialog.
  void end_requests();

  // A method without a Request object; its reply, or the error text.
  std::variant<Variant, std::string> call(const char* interface, const char* method, GVariant* parameters,
                                          const char* object_path = kPortalPath);

  // Delivers `interface`'s signal `name` to `handler` on the bus's thread; the subscription id.
  using SignalHandler = std::function<void(GVariant* parameters)>;
  unsigned subscribe(const char* interface, const char* name, SignalHandler handler);
  void unsubscribe(unsigned id);

  // A token unique in this process, for handle and session tokens.
  std::string next_token();

 private:
  PortalBus(GDBusConnection* connection, std::chrono::milliseconds call_limit);
  // Runs `job` on the bus's thread and waits for it.
  void on_bus_thread(const std::function<void()>& job);

  struct Waiting;

  GDBusConnection* connection_;
  std::chrono::milliseconds call_limit_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::string sender_path_;  // the unique name as request paths carry it
  std::mutex waiting_mutex_;
  bool ended_ = false;
  std::vector<std::weak_ptr<Waiting>> waiting_;  // the requests waiting for their answer
};

}  // namespace quorvel::platform::wayland::portal
