#pragma once

// The widget a host window shows: it owns the view the library draws into and the engine that
// runs the library, and hands out one registrar per plug-in.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>

namespace toolkit {

class Engine;
class PluginRegistrar;

class ViewController final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ViewController)

public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    Engine* engine() const { return m_engine; }
    QWidget* view() const { return m_view; }

    // The same registrar for the same name, for the life of the controller.
    PluginRegistrar* registrarForPlugin(const QString& pluginName);
    // Names in the order their registrars were first asked for.
    QStringList registeredPlugins() const { return m_pluginOrder; }

private:
    QWidget* m_view;
    Engine* m_engine;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    QStringList m_pluginOrder;
};

} // namespace toolkit
