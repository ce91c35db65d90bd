#pragma once

// The pages' bindings module, generated from the description: a type declaration per named type,
// the result wrapper, a wrapper per command in catalogue order, an accessor per typed event and
// the helpers they use (invoke, listen, once, emit) over the page transport.

#include <string>

#include "bindings/binding_builder.h"

namespace quorvel::bindings {

std::string typescript_module(const BindingBuilder& builder);

// "change_binding" -> "changeBinding"; "HistoryUpdatePayload" -> "historyUpdatePayload".
std::string wrapper_name(std::string_view command);
std::string event_accessor_name(std::string_view payload_type);

}  // namespace quorvel::bindings
