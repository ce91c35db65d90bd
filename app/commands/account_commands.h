#pragma once

// The account and legal-document commands: the cloud account's status, device sign-in and
// sign-out, the product site's account pages and the legal texts shipped in the resources
// folder `legal`, the last two opened through the desktop's opener (PathOpener).

#include <string>

#include "commands/page_choices.h"
#include "core/command_registry.h"

namespace quorvel::commands {

// The page's address on `site`: "/activate/?claim=1", the language prefix ("/zh" for an app
// language starting with "zh") and "/#pricing", or "/activate/".
std::string account_page_address(AccountPage page, const std::string& site, const std::string& app_language);
// "THIRD_PARTY_NOTICES.txt", or "PRIVACY_zh.txt"/"TERMS_zh.txt" for an app language starting
// with "zh", else the "_en" files.
std::string legal_document_file(LegalDocument doc, const std::string& app_language);

void register_account_commands(core::CommandRegistry& registry);

}  // namespace quorvel::commands
