#include "x11/x11_keymap.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace quorvel::platform::x11 {

namespace {

// (X key code, virtual key code) for an evdev keyboard.
constexpr std::pair<unsigned, std::uint16_t> kPositions[] = {
    {38, 0x00},  {56, 0x0B},  {54, 0x08},  {40, 0x02},  {26, 0x0E},  {41, 0x03},  {42, 0x05},  {43, 0x04},
    {31, 0x22},  {44, 0x26},  {45, 0x28},  {46, 0x25},  {58, 0x2E},  {57, 0x2D},  {32, 0x1F},  {33, 0x23},
    {24, 0x0C},  {27, 0x0F},  {39, 0x01},  {28, 0x11},  {30, 0x20},  {55, 0x09},  {25, 0x0D},  {53, 0x07},
    {29, 0x10},  {52, 0x06},                                                                  // letters
    {19, 0x1D},  {10, 0x12},  {11, 0x13},  {12, 0x14},  {13, 0x15},  {14, 0x17},  {15, 0x16},  {16, 0x1A},
    {17, 0x1C},  {18, 0x19},                                                                  // digits
    {67, 0x7A},  {68, 0x78},  {69, 0x63},  {70, 0x76},  {71, 0x60},  {72, 0x61},  {73, 0x62},  {74, 0x64},
    {75, 0x65},  {76, 0x6D},  {95, 0x67},  {96, 0x6F},  {191, 0x69}, {192, 0x6B}, {193, 0x71}, {194, 0x6A},
    {195, 0x40}, {196, 0x4F}, {197, 0x50}, {198, 0x5A},                                       // F1-F20
    {65, 0x31},  {36, 0x24},  {23, 0x30},  {9, 0x35},   {22, 0x33},  {119, 0x75}, {118, 0x72}, {110, 0x73},
    {115, 0x77}, {112, 0x74}, {117, 0x79}, {113, 0x7B}, {114, 0x7C}, {111, 0x7E}, {116, 0x7D},  // editing
    {20, 0x1B},  {21, 0x18},  {34, 0x21},  {35, 0x1E},  {51, 0x2A},  {47, 0x29},  {48, 0x27},  {59, 0x2B},
    {60, 0x2F},  {61, 0x2C},  {49, 0x32},  {94, 0x0A},                                        // punctuation
    {132, 0x5D}, {97, 0x5E},  {102, 0x66}, {100, 0x68},                                       // JIS
    {90, 0x52},  {87, 0x53},  {88, 0x54},  {89, 0x55},  {83, 0x56},  {84, 0x57},  {85, 0x58},  {79, 0x59},
    {80, 0x5B},  {81, 0x5C},  {91, 0x41},  {63, 0x43},  {86, 0x45},  {77, 0x47},  {106, 0x4B}, {104, 0x4C},
    {82, 0x4E},  {125, 0x51}, {129, 0x5F},                                                    // keypad
    {66, 0x39},  {135, 0x6E},                                                                 // caps, menu
};

constexpr unsigned kMaxXKeycode = 255;

constexpr std::array<std::uint16_t, kMaxXKeycode + 1> build_forward() {
  std::array<std::uint16_t, kMaxXKeycode + 1> table{};
  for (auto& v : table) v = 0xFFFF;
  for (const auto& [x, vk] : kPositions) table[x] = vk;
  return table;
}

constexpr auto kVirtualOfX = build_forward();

}  // namespace

std::optional<std::uint16_t> virtual_keycode_of_position(unsigned x_keycode) {
  if (x_keycode > kMaxXKeycode || kVirtualOfX[x_keycode] == 0xFFFF) return std::nullopt;
  return kVirtualOfX[x_keycode];
}

std::optional<unsigned> x_keycode_of_virtual(std::uint16_t virtual_keycode) {
  for (const auto& [x, vk] : kPositions) {
    if (vk == virtual_keycode) return x;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> virtual_keycode_of_modifier_keysym(KeySym keysym) {
  switch (keysym) {
    case XK_Shift_L:
      return 56;
    case XK_Shift_R:
      return 60;
    case XK_Control_L:
      return 59;
    case XK_Control_R:
      return 62;
    case XK_Alt_L:
      return 58;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift:
      return 61;
    case XK_Super_L:
    case XK_Meta_L:
      return 55;
    case XK_Super_R:
    case XK_Meta_R:
      return 54;
    case XK_Caps_Lock:
      return 57;
    default:
      return std::nullopt;
  }
}

}  // namespace quorvel::platform::x11
