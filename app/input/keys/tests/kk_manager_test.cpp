#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/keys/hotkey_manager.h"
#include "input/testing/scripted_raw_source.h"
#include "input/keys/tests/virtual_key_codes.h"
#include "support/must_arrive.h"

namespace quorvel::kestrin_keys {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using namespace key_codes;
namespace f = event_flags;

using test_support::kMustArrive;

Hotkey parsed(const std::string& text) {
  auto h = parse_hotkey(text);
  if (!h) throw std::runtime_error(h.error().message());
  return h.value();
}

class ManagerFixture {
 public:
  ManagerFixture() {
    auto created = HotkeyManager::create(tap.factory());
    if (!created) throw std::runtime_error(created.error().message());
    manager = std::move(created).value();
    sentinel = register_text("keypadclear");
  }

  HotkeyId register_text(const std::string& text) {
    auto id = manager->register_hotkey(parsed(text));
    if (!id) throw std::runtime_error(id.error().message());
    return id.value();
  }

  // Every event the manager reports for what was injected so far: a press of the sentinel
  // hotkey is injected last and collected up to, so the list is complete.
  std::vector<HotkeyEvent> drain() {
    tap.inject(key_down(kKeypadClear, 0));
    std::vector<HotkeyEvent> events;
    while (auto e = manager->recv_timeout(kMustArrive)) {
      if (e->id == sentinel) {
        tap.inject(key_up(kKeypadClear, 0));
        EXPECT_EQ(manager->recv_timeout(kMustArrive), (HotkeyEvent{sentinel, HotkeyState::Released}));
        return events;
      }
      events.push_back(*e);
    }
    ADD_FAILURE() << "the sentinel press never arrived";
    return events;
  }

  ScriptedTap tap;
  std::unique_ptr<HotkeyManager> manager;
  HotkeyId sentinel;
};

HotkeyEvent pressed(HotkeyId id) { return {id, HotkeyState::Pressed}; }
HotkeyEvent released(HotkeyId id) { return {id, HotkeyState::Released}; }

struct Scenario {
  std::string name;
  std::vector<std::string> hotkeys;
  std::vector<RawEvent> events;
  // (index into hotkeys, state)
  std::vector<std::pair<int, HotkeyState>> expected;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class kk_manager_scenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(kk_manager_scenario, ReportsPressesAndReleases) {
  const Scenario& s = GetParam();
  ManagerFixture fixture;
  std::vector<HotkeyId> ids;
  for (const std::string& text : s.hotkeys) ids.push_back(fixture.register_text(text));
  for (const RawEvent& e : s.events) fixture.tap.inject(e);
  std::vector<HotkeyEvent> expected;
  for (const auto& [index, state] : s.expected) expected.push_back({ids[static_cast<std::size_t>(index)], state});
  EXPECT_EQ(fixture.drain(), expected);
}

constexpr auto P = HotkeyState::Pressed;
constexpr auto R = HotkeyState::Released;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, kk_manager_scenario,
    ::testing::Values(
        Scenario{"KeyRepeatPressesOnce",
                 {"option+space"},
                 {flags_changed(kOption, f::kAlternate), key_down(kSpace, f::kAlternate), key_down(kSpace, f::kAlternate),
                  key_down(kSpace, f::kAlternate), key_up(kSpace, f::kAlternate), flags_changed(kOption, 0)},
                 {{0, P}, {0, R}}},
        Scenario{"RightOptionMatchesEitherSide",
                 {"option+space"},
                 {flags_changed(kRightOption, f::kAlternate), key_down(kSpace, f::kAlternate),
                  key_up(kSpace, f::kAlternate)},
                 {{0, P}, {0, R}}},
        Scenario{"ExtraShiftPreventsTheMatch",
                 {"option+space"},
                 {flags_changed(kOption, f::kAlternate), key_down(kSpace, f::kAlternate | f::kShift),
                  key_up(kSpace, f::kAlternate | f::kShift)},
                 {}},
        Scenario{"FnAlone",
                 {"fn"},
                 {flags_changed(kFn, f::kSecondaryFn), key_down(kA, f::kSecondaryFn), key_up(kA, f::kSecondaryFn),
                  flags_changed(kFn, 0)},
                 {{0, P}, {0, R}}},
        Scenario{"OptionReleasedBeforeSpace",
                 {"option+space"},
                 {flags_changed(kOption, f::kAlternate), key_down(kSpace, f::kAlternate), flags_changed(kOption, 0),
                  key_up(kSpace, 0)},
                 {{0, P}, {0, R}}},
        Scenario{"ControlClick",
                 {"ctrl+mouseleft"},
                 {mouse(RawEventType::LeftMouseDown), mouse(RawEventType::LeftMouseUp),
                  flags_changed(kControl, f::kControl), mouse(RawEventType::LeftMouseDown, f::kControl),
                  mouse(RawEventType::LeftMouseUp, f::kControl)},
                 {{0, P}, {0, R}}},
        Scenario{"CapsLockTogglesPressAndRelease",
                 {"capslock"},
                 {flags_changed(kCaps, f::kAlphaShift), flags_changed(kCaps, 0)},
                 {{0, P}, {0, R}}},
        Scenario{"EitherSideAndLeftSideBothFire",
                 {"option+space", "option_left+space"},
                 {flags_changed(kOption, f::kAlternate), key_down(kSpace, f::kAlternate), key_up(kSpace, f::kAlternate)},
                 {{0, P}, {1, P}, {0, R}, {1, R}}},
        Scenario{"LeftSideHotkeyIgnoresRightOption",
                 {"option_left+space"},
                 {flags_changed(kRightOption, f::kAlternate), key_down(kSpace, f::kAlternate),
                  key_up(kSpace, f::kAlternate)},
                 {}},
        Scenario{"ModifierOnlyHotkeyReleasesWhenModifiersStopMatching",
                 {"ctrl+option"},
                 {flags_changed(kControl, f::kControl), flags_changed(kOption, f::kControl | f::kAlternate),
                  key_down(kA, f::kControl | f::kAlternate), key_up(kA, f::kControl | f::kAlternate),
                  flags_changed(kControl, f::kAlternate)},
                 {{0, P}, {0, R}}}),
    [](const auto& info) { return info.param.name; });

TEST(kk_manager, DuplicateRegistrationFailsAndTheFirstKeepsWorking) {
  ManagerFixture fixture;
  const HotkeyId first = fixture.register_text("option+space");
  auto again = fixture.manager->register_hotkey(parsed("alt+space"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyRegistered);
  EXPECT_EQ(again.error().message(),
            "Hotkey already registered: Alt+Space (id: " + debug_text(first) + ")");

  fixture.tap.inject(flags_changed(kOption, f::kAlternate));
  fixture.tap.inject(key_down(kSpace, f::kAlternate));
  fixture.tap.inject(key_up(kSpace, f::kAlternate));
  fixture.tap.inject(flags_changed(kOption, 0));
  EXPECT_EQ(fixture.drain(), (std::vector{pressed(first), released(first)}));
}

TEST(kk_manager, IdsCountUpAndAreNeverReused) {
  auto created = HotkeyManager::create(ScriptedTap().factory());
  ASSERT_TRUE(created);
  auto& manager = *created.value();
  auto first = manager.register_hotkey(parsed("option+space"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), HotkeyId{0});
  ASSERT_FALSE(manager.unregister_hotkey(first.value()));
  auto second = manager.register_hotkey(parsed("option+space"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value(), HotkeyId{1});

  const auto unknown = manager.unregister_hotkey(HotkeyId{7});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message(), "Hotkey with id HotkeyId(7) not found");
  const auto twice = manager.unregister_hotkey(first.value());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->kind(), ErrorKind::HotkeyNotFound);
}

TEST(kk_manager, UnregisteringAPressedHotkeyReleasesIt) {
  ManagerFixture fixture;
  const HotkeyId id = fixture.register_text("option+space");
  fixture.tap.inject(flags_changed(kOption, f::kAlternate));
  fixture.tap.inject(key_down(kSpace, f::kAlternate));
  ASSERT_EQ(fixture.manager->recv_timeout(kMustArrive), pressed(id));

  ASSERT_FALSE(fixture.manager->unregister_hotkey(id));
  EXPECT_EQ(fixture.manager->try_recv(), released(id)) << "queued by unregister itself";

  // Registered again it starts released: the held keys press it anew.
  const HotkeyId again = fixture.register_text("option+space");
  EXPECT_NE(again, id);
  fixture.tap.inject(key_down(kSpace, f::kAlternate));
  fixture.tap.inject(key_up(kSpace, f::kAlternate));
  fixture.tap.inject(flags_changed(kOption, 0));
  EXPECT_EQ(fixture.drain(), (std::vector{pressed(again), released(again)}));
}

TEST(kk_manager, RegisteredHotkeysAreSwallowedUntilUnregistered) {
  ManagerFixture fixture;
  const HotkeyId id = fixture.register_text("option+space");
  fixture.tap.inject(flags_changed(kOption, f::kAlternate));
  EXPECT_EQ(fixture.tap.inject(key_down(kSpace, f::kAlternate)), TapVerdict::Swallow);
  EXPECT_EQ(fixture.tap.inject(key_up(kSpace, f::kAlternate)), TapVerdict::Swallow);
  ASSERT_FALSE(fixture.manager->unregister_hotkey(id));
  EXPECT_EQ(fixture.tap.inject(key_down(kSpace, f::kAlternate)), TapVerdict::Pass);
}

TEST(kk_manager, CreationFailureIsTheListenersError) {
  ScriptedTap tap;
  tap.set_trusted(false);
  auto created = HotkeyManager::create(tap.factory());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::AccessibilityNotGranted);
  EXPECT_FALSE(tap.opened());
}

TEST(kk_manager, EndedTapStopsEventsButNotRegistration) {
  ManagerFixture fixture;
  fixture.tap.invalidate();
  fixture.tap.wait_closed();
  // The matching thread leaves its loop once the listener reports the end; registration goes on.
  auto id = fixture.manager->register_hotkey(parsed("ctrl+a"));
  ASSERT_TRUE(id);
  EXPECT_FALSE(fixture.manager->unregister_hotkey(id.value()));
}

TEST(kk_manager, ReleaseStopsTheTapWithoutWaitingForTheReceiveInterval) {
  ScriptedTap tap;
  {
    HotkeyManagerOptions options;
    options.receive_interval = std::chrono::duration_cast<std::chrono::milliseconds>(24h);
    auto created = HotkeyManager::create(tap.factory(), options);
    ASSERT_TRUE(created);
    ASSERT_TRUE(tap.opened());
  }
  // With a day-long receive interval, only the stop of the tap can have ended the thread.
  EXPECT_TRUE(tap.closed());
}

}  // namespace
}  // namespace quorvel::kestrin_keys
