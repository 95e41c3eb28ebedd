/*
 * Builds the nested widgets the library draws into, sets the engine over them and gives plug-ins
 * their registrars by name. A registrar stores the controller and asks it on each call for the
 * messenger, view or window. The controller owns the registrars, so plug-ins must not delete them.
 */
#include "toolkit/channel/view_controller.h"

#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/plugin_registrar.h"

#include <QVBoxLayout>

namespace toolkit {

ViewController::ViewController(QWidget* parent) : QWidget(parent), m_view(new QWidget(this)), m_engine(nullptr)
{
    setObjectName(QStringLiteral("viewController"));
    m_view->setObjectName(QStringLiteral("engineView"));
    auto* viewLayout = new QVBoxLayout(m_view);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Created after the view, so the library's widgets go before the messenger they may still call.
    m_engine = new Engine(m_view, this);
}

// Defined here because unique_ptr needs the complete PluginRegistrar to delete it, and the header
// only declares it.
ViewController::~ViewController() = default;

PluginRegistrar* ViewController::registrarForPlugin(const QString& pluginName)
{
    // A new name gets a null entry, which marks a first request. Asking for a, b, a therefore
    // lists a, b.
    auto& slot = m_registrars[pluginName];
    if (!slot) {
        slot = std::make_unique<PluginRegistrar>(this, pluginName);
        m_pluginOrder.append(pluginName);
    }
    return slot.get();
}

PluginRegistrar::PluginRegistrar(ViewController* controller, QString pluginName)
    : m_controller(controller), m_pluginName(std::move(pluginName))
{
}

BinaryMessenger* PluginRegistrar::messenger() const
{
    return m_controller->engine()->messenger();
}

QWidget* PluginRegistrar::view() const
{
    return m_controller->view();
}

QWidget* PluginRegistrar::window() const
{
    return m_controller->window();
}

} // namespace toolkit
