// A number where the binding id text belongs: the module's types must refuse it.
import { commands } from "./bindings";

export const wrong = commands.changeBinding(1, "ctrl+space");
