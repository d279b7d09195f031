#pragma once
// Registration of the native halves of the plug-ins that App uses. In this program the
// platform layer (platform/) serves them in-process, so registering one only hands the
// plug-in its registrar; the order is fixed.

#include <QString>
#include <QStringList>

class PluginRegistrar {
public:
    explicit PluginRegistrar(QString key) : m_key(std::move(key)) {}
    const QString &key() const { return m_key; }

private:
    QString m_key;
};

class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;
    // The registrar of one plug-in, by its registration key.
    virtual PluginRegistrar *registrarForPlugin(const QString &key) = 0;
};

// The registration keys, in registration order.
QStringList generatedPluginKeys();
void RegisterGeneratedPlugins(PluginRegistry *registry);
