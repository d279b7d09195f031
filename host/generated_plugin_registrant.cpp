#include "generated_plugin_registrant.h"

namespace {

using Register = void (*)(PluginRegistrar *);

// Each plug-in's native half is a platform-layer service that needs nothing more than
// its registrar.
void registerInProcess(PluginRegistrar *) {}

struct Plugin {
    const char *key;
    Register registerWith;
};

const Plugin kPlugins[] = {
    {"AppMetadataPlugin", registerInProcess},    // version and package name
    {"SystemProxyPlugin", registerInProcess},    // system proxy setter
    {"ScreenInfoPlugin", registerInProcess},     // screen information
    {"PreferencesPlugin", registerInProcess},    // key-value preference store
    {"SystemTrayPlugin", registerInProcess},     // a generic tray (unused by App)
    {"UrlOpenerPlugin", registerInProcess},      // external URL opener
    {"WebViewPlugin", registerInProcess},        // embedded web view
    {"WindowManagerPlugin", registerInProcess},  // desktop window controller
};

} // namespace

QStringList generatedPluginKeys() {
    QStringList keys;
    for (const Plugin &p : kPlugins) keys << QString::fromLatin1(p.key);
    return keys;
}

void RegisterGeneratedPlugins(PluginRegistry *registry) {
    for (const Plugin &p : kPlugins) p.registerWith(registry->registrarForPlugin(QString::fromLatin1(p.key)));
}
