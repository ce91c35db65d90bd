#include "commands/page_choices.h"

#include "core/json_decode.h"

namespace quorvel::commands {

AccountPage read_account_page(const core::json::Value& value) {
  return static_cast<AccountPage>(core::json::read_unit_variant(value, kAccountPageNames));
}

LegalDocument read_legal_document(const core::json::Value& value) {
  return static_cast<LegalDocument>(core::json::read_unit_variant(value, kLegalDocumentNames));
}

}  // namespace quorvel::commands
