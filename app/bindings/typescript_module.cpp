#include "bindings/typescript_module.h"

#include <sstream>

#include "commands/command_catalogue.h"
#include "core/json_value.h"

namespace quorvel::bindings {

namespace {

std::string ts_type(const TypeExpr& type);

std::string element_type(const TypeExpr& type) {
  std::string text = ts_type(type);
  return type.kind == TypeExpr::Kind::Nullable ? "(" + text + ")" : text;
}

std::string ts_type(const TypeExpr& type) {
  switch (type.kind) {
    case TypeExpr::Kind::Unit:
      return "null";
    case TypeExpr::Kind::Primitive:
      switch (type.primitive) {
        case Primitive::String:
          return "string";
        case Primitive::Bool:
          return "boolean";
        default:
          return "number";
      }
    case TypeExpr::Kind::Nullable:
      return ts_type(type.inner.at(0)) + " | null";
    case TypeExpr::Kind::List:
      return element_type(type.inner.at(0)) + "[]";
    case TypeExpr::Kind::Map:
      return "{ [key: string]: " + ts_type(type.inner.at(1)) + " }";
    case TypeExpr::Kind::Reference:
      return type.reference.name;
  }
  return "unknown";
}

// A doc text as a block comment; its lines keep their leading space.
void write_doc(std::ostream& out, const std::string& doc, const std::string& indent) {
  if (doc.empty()) return;
  out << indent << "/**\n";
  std::istringstream lines(doc);
  std::string line;
  while (std::getline(lines, line)) {
    std::string safe;
    for (std::size_t i = 0; i < line.size(); ++i) {
      safe.push_back(line[i]);
      if (line[i] == '*' && i + 1 < line.size() && line[i + 1] == '/') safe.push_back(' ');
    }
    out << indent << " *" << safe << "\n";
  }
  out << indent << " */\n";
}

std::string fields_type(const std::vector<FieldDescription>& fields) {
  std::string text = "{ ";
  for (const FieldDescription& field : fields) {
    text += field.name + (field.optional ? "?: " : ": ") + ts_type(field.type) + "; ";
  }
  return text + "}";
}

void write_named_type(std::ostream& out, const NamedType& type) {
  write_doc(out, type.doc, "");
  out << "export type " << type.id.name << " =";
  if (const auto* record = std::get_if<RecordDefinition>(&type.definition)) {
    out << "\n  {\n";
    for (const FieldDescription& field : record->fields) {
      write_doc(out, field.doc, "    ");
      out << "    " << field.name << (field.optional ? "?: " : ": ") << ts_type(field.type) << ";\n";
    }
    out << "  };\n\n";
    return;
  }
  if (const auto* map = std::get_if<TypeExpr>(&type.definition)) {
    out << " " << ts_type(*map) << ";\n\n";
    return;
  }
  const auto& enumeration = std::get<EnumDefinition>(type.definition);
  out << "\n";
  for (const VariantDescription& variant : enumeration.variants) {
    write_doc(out, variant.doc, "  ");
    out << "  | ";
    if (enumeration.tag) {
      out << "({ " << *enumeration.tag << ": \"" << variant.name << "\" } & " << fields_type(variant.fields.value_or(std::vector<FieldDescription>{})) << ")";
    } else if (variant.fields) {
      out << "{ " << variant.name << ": " << fields_type(*variant.fields) << " }";
    } else {
      out << "\"" << variant.name << "\"";
    }
    out << "\n";
  }
  out << ";\n\n";
}

std::string success_type(const CommandDescription& command) {
  return command.result_type ? ts_type(*command.result_type) : "null";
}

void write_command(std::ostream& out, const CommandDescription& command) {
  write_doc(out, command.doc, "  ");
  // Nullable arguments at the end may be left out.
  std::size_t required_until = command.arguments.size();
  while (required_until > 0 && command.arguments[required_until - 1].type.kind == TypeExpr::Kind::Nullable) --required_until;
  std::string parameters;
  std::string packed;
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    const ArgumentDescription& argument = command.arguments[i];
    const std::string key = commands::camel_case(argument.name);
    if (i) {
      parameters += ", ";
      packed += ", ";
    }
    parameters += key + (i >= required_until ? "?: " : ": ") + ts_type(argument.type);
    packed += key;
  }
  const std::string call = "\"" + command.name + "\"" + (command.arguments.empty() ? "" : ", { " + packed + " }");
  const std::string name = wrapper_name(command.name);
  switch (command.result) {
    case commands::ResultKind::Result:
      out << "  async " << name << "(" << parameters << "): Promise<Result<" << success_type(command) << ", string>> {\n"
          << "    try {\n"
          << "      return { status: \"ok\", data: await invoke<" << success_type(command) << ">(" << call << ") };\n"
          << "    } catch (e) {\n"
          << "      if (e instanceof Error) throw e;\n"
          << "      return { status: \"error\", error: e as string };\n"
          << "    }\n"
          << "  },\n";
      return;
    case commands::ResultKind::Value:
      out << "  async " << name << "(" << parameters << "): Promise<" << success_type(command) << "> {\n"
          << "    return await invoke<" << success_type(command) << ">(" << call << ");\n"
          << "  },\n";
      return;
    case commands::ResultKind::None:
      out << "  async " << name << "(" << parameters << "): Promise<void> {\n"
          << "    await invoke<null>(" << call << ");\n"
          << "  },\n";
      return;
  }
}

constexpr const char* kRuntime = R"TS(/** The outcome of a command that may fail: its value, or the core's error text. */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

/** The page side of the shell's command and event transport. */
export interface Transport {
  invoke<T>(command: string, args?: Record<string, unknown>, options?: unknown): Promise<T>;
  /** Registers a page callback and returns the id the shell calls it by. */
  transformCallback(callback: (event: never) => void): number;
  unregisterCallback(id: number): void;
}

let installed: Transport | null = null;

/** Installs the transport the helpers use; by default the shell's `__QUORVEL_IPC__`. */
export function setTransport(transport: Transport | null): void {
  installed = transport;
}

function transport(): Transport {
  if (installed) return installed;
  const shell = (globalThis as { __QUORVEL_IPC__?: Transport }).__QUORVEL_IPC__;
  if (!shell) throw new Error("the shell's page transport is not available");
  return shell;
}

/** Calls a command (or a shell plugin's "plugin:name|command") with its argument object. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}, options?: unknown): Promise<T> {
  return transport().invoke<T>(command, args, options);
}

export type Event<T> = { event: string; id: number; payload: T };
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

/** Subscribes to an event on every target; resolves to the function that ends the subscription. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const shell = transport();
  const callback = shell.transformCallback(handler as (event: never) => void);
  const eventId = await shell.invoke<number>("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: callback,
  });
  return () => {
    shell.unregisterCallback(callback);
    void shell.invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** Like listen, ended by the first delivery before its handler runs. */
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let delivered = false;
  return listen<T>(event, (received) => {
    if (delivered) return;
    delivered = true;
    void transport().invoke("plugin:event|unlisten", { event, eventId: received.id });
    handler(received);
  });
}

/** Emits an event from the page. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke<null>("plugin:event|emit", { event, payload });
}

/** A window's own listen, once and emit. */
export interface EventWindow {
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
  once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface TypedEvent<T> {
  listen(handler: EventCallback<T>): Promise<UnlistenFn>;
  once(handler: EventCallback<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

function typedEvent<T>(name: string): ((window: EventWindow) => TypedEvent<T>) & TypedEvent<T> {
  const bound = (window: EventWindow): TypedEvent<T> => ({
    listen: (handler) => window.listen<T>(name, handler),
    once: (handler) => window.once<T>(name, handler),
    emit: (payload) => window.emit(name, payload),
  });
  return Object.assign(bound, {
    listen: (handler: EventCallback<T>) => listen<T>(name, handler),
    once: (handler: EventCallback<T>) => once<T>(name, handler),
    emit: (payload: T) => emit(name, payload),
  });
}

)TS";

}  // namespace

std::string wrapper_name(std::string_view command) { return commands::camel_case(command); }

std::string event_accessor_name(std::string_view payload_type) {
  std::string name(payload_type);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

std::string typescript_module(const BindingBuilder& builder) {
  std::ostringstream out;
  out << "// Generated by quorvel-bindgen from the core's command and type description; do not edit.\n"
      << "// Regenerate with: quorvel-bindgen web/src/bindings.ts\n\n"
      << "/* eslint-disable */\n\n";
  for (const NamedType* type : builder.types().types()) write_named_type(out, *type);
  out << kRuntime;
  out << "export const commands = {\n";
  for (const CommandDescription& command : builder.commands()) write_command(out, command);
  out << "};\n\n";
  out << "export const events = {\n";
  // Accessors in the order of their payload types' names.
  std::map<std::string, const EventDescription*> by_accessor;
  for (const auto& [name, event] : builder.events()) by_accessor.emplace(event_accessor_name(event.payload.name), &event);
  for (const auto& [accessor, event] : by_accessor) {
    out << "  " << accessor << ": typedEvent<" << event->payload.name << ">(\"" << event->name << "\"),\n";
  }
  out << "};\n";
  return out.str();
}

}  // namespace quorvel::bindings
