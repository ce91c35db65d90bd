// The desktop portal's remote keyboard on GNOME (mutter headless, the portal's GNOME back end) as
// each start of the application meets it: the first keystroke asks for a new session, a person
// allows it in the desktop's dialog, and that first keystroke reaches the focused GTK field at
// once, at every start.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "dictation_desk.h"
#include "gnome_wayland_session.h"
#include "testing/prerequisites.h"
#include "wayland/portal/deferred_remote_keyboard.h"

namespace quorvel::desktop_dictation {
namespace {

using namespace std::chrono_literals;
using platform::wayland::portal::DeferredRemoteKeyboard;
using platform::wayland::portal::PortalBus;

constexpr int kStarts = 3;

TEST(GnomeRemoteKeyboardTest, EachStartsFirstKeystrokeArrivesOnceThePersonAllowsIt) {
  DictationDesk desk;
  GnomeWaylandSession gnome;
  QUORVEL_REQUIRE(desk.start_on([&](std::map<std::string, std::string>& environment) { return gnome.start(environment); }));
  std::string typed;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    auto opened = PortalBus::open("");
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    DeferredRemoteKeyboard keyboard(std::get<0>(opened), {});
    const char letter = static_cast<char>('a' + start);
    auto first_key = std::async(std::launch::async, [&] { return keyboard.click(static_cast<std::uint32_t>(letter)); });
    ASSERT_TRUE(gnome.answer_dialog("Share", {"Allow remote interaction"}, 60s));
    ASSERT_EQ(first_key.wait_for(60s), std::future_status::ready) << "the keystroke still waits for the grant";
    ASSERT_EQ(first_key.get(), std::nullopt) << "the granted keyboard did not type\n" << gnome.log();
    typed += letter;
    const auto field = desk.wait_for_paste(10s);
    ASSERT_TRUE(field) << "the first keystroke did not reach the field\n" << desk.target_output() << gnome.log();
    EXPECT_EQ(*field, typed);
  }
}

}  // namespace
}  // namespace quorvel::desktop_dictation
