// Slot of the footer's compact model switch, shown while the speech provider is local.
export function ModelSelector() {
  return <span data-pending-page="model-selector" />;
}
