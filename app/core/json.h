#pragma once

// The project's JSON toolkit in one include:
//   json_value.h  - strict parse into a positioned, order-keeping tree (json::parse, json::Value)
//   json_decode.h - typed reading with exact messages (read_u32, StructReader, read_variant)
//   json_write.h  - ordered, shortest-float writers (json::write, json::write_pretty, json::f32)
//
//   using namespace quorvel::core;
//   try {
//     json::Value v = json::parse(text);
//     json::StructReader r(v, "struct ShortcutBinding", {"id", "name", "description", "default_binding",
//                                                        "current_binding"});
//     std::string id = json::read_string(r.required("id"));
//   } catch (const json::Error& e) {
//     e.what();  // "missing field `id` at line 1 column 2"
//   }

#include "core/json_decode.h"
#include "core/json_value.h"
#include "core/json_write.h"
