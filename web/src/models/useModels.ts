import { createContext, useContext, useEffect } from "react";
import { useStore, type StoreApi } from "zustand";
import { createModelStore, type ModelStore } from "./modelStore";

/** The main page's one model store. */
export const modelStore = createModelStore();

/** The store the model views read; the main page's unless a test provides its own. */
export const ModelStoreContext = createContext<StoreApi<ModelStore>>(modelStore);

/** The model store for a view; the first view that finds it uninitialised starts its initialisation. */
export function useModels(): ModelStore {
  const store = useContext(ModelStoreContext);
  const state = useStore(store);
  useEffect(() => {
    if (!state.initialized) void state.initialize();
  }, [state]);
  return state;
}
