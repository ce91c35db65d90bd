#pragma once
// Virtual key codes the key-listener tests press and release.
#include <cstdint>

namespace quorvel::kestrin_keys::key_codes {

constexpr std::uint16_t kA = 0x00, kK = 0x28, kSpace = 0x31, kKeypadClear = 0x47;
constexpr std::uint16_t kRightCommand = 54, kShiftKey = 56, kCaps = 57, kOption = 58, kControl = 59, kRightOption = 61,
                        kFn = 63;

}  // namespace quorvel::kestrin_keys::key_codes
