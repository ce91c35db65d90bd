#include "context/capabilities.h"

#include <stdexcept>

namespace quorvel::context {

namespace {

const std::string kMain(kMainWindow);
const std::string kOverlay(kOverlayWindow);

class Resolver {
 public:
  Resolver(const Capability& capability, ResolvedCapabilities& out) : capability_(capability), out_(out) {}

  // "core:path:default" -> manifest "core:path", identifier "default".
  void reference(const std::string& ref, int depth = 0) {
    const auto colon = ref.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("permission reference without a plugin: " + ref);
    identifier(plugin_manifest(ref.substr(0, colon)), ref.substr(colon + 1), depth);
  }

 private:
  void identifier(const PluginManifest& manifest, const std::string& name, int depth) {
    if (depth > 8) throw std::invalid_argument("permission sets nest too deep at " + manifest.key + ":" + name);
    if (name == "default" && manifest.default_set) return set(manifest, *manifest.default_set, depth);
    if (const auto found = manifest.sets.find(name); found != manifest.sets.end()) return set(manifest, found->second, depth);
    const auto found = manifest.permissions.find(name);
    if (found == manifest.permissions.end()) throw std::invalid_argument("no permission " + manifest.key + ":" + name);
    permission(manifest, found->second);
  }

  void set(const PluginManifest& manifest, const PermissionSet& set, int depth) {
    for (const std::string& member : set.permissions) {
      if (member.find(':') != std::string::npos) {
        reference(member, depth + 1);
      } else {
        identifier(manifest, member, depth + 1);
      }
    }
  }

  void permission(const PluginManifest& manifest, const Permission& permission) {
    const std::string plugin = command_plugin_name(manifest.key);
    for (const std::string& command : permission.commands_allowed) {
      out_.grants.push_back({"plugin:" + plugin + "|" + command, capability_.windows});
    }
    auto& allow = out_.global_scope_allow[plugin];
    allow.insert(allow.end(), permission.scope_allow.begin(), permission.scope_allow.end());
    auto& deny = out_.global_scope_deny[plugin];
    deny.insert(deny.end(), permission.scope_deny.begin(), permission.scope_deny.end());
  }

  const Capability& capability_;
  ResolvedCapabilities& out_;
};

}  // namespace

const std::vector<Capability>& application_capabilities() {
  static const std::vector<Capability> capabilities = {
      {"default",
       {kMain, kOverlay},
       {"core:default", "dialog:default", "global-shortcut:allow-register", "global-shortcut:allow-unregister",
        "global-shortcut:allow-unregister-all", "global-shortcut:allow-is-registered", "macos-permissions:default",
        "opener:default", "process:default", "updater:default", "os:allow-locale"}},
      {"main-window", {kMain}, {"autostart:default", "updater:default"}},
  };
  return capabilities;
}

ResolvedCapabilities resolve_capabilities(const std::vector<Capability>& capabilities) {
  ResolvedCapabilities resolved;
  for (const Capability& capability : capabilities) {
    Resolver resolver(capability, resolved);
    for (const std::string& ref : capability.permissions) resolver.reference(ref);
  }
  std::erase_if(resolved.global_scope_allow, [](const auto& entry) { return entry.second.empty(); });
  std::erase_if(resolved.global_scope_deny, [](const auto& entry) { return entry.second.empty(); });
  return resolved;
}

}  // namespace quorvel::context
