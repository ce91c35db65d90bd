#pragma once

// Closed choices that pages pass to the account and legal-document commands.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json_value.h"

namespace quorvel::commands {

// A page of the cloud service's site.
enum class AccountPage : std::uint8_t { Claim, Pricing, Account };
// A document shipped in the resources folder `legal`.
enum class LegalDocument : std::uint8_t { ThirdPartyNotices, Privacy, Terms };

inline constexpr std::array<std::string_view, 3> kAccountPageNames{"claim", "pricing", "account"};
inline constexpr std::array<std::string_view, 3> kLegalDocumentNames{"third_party_notices", "privacy", "terms"};

// A name as a string, or a map whose single key is the name; throws core::json::Error.
AccountPage read_account_page(const core::json::Value& value);
LegalDocument read_legal_document(const core::json::Value& value);

}  // namespace quorvel::commands
