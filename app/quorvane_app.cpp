#include "app/quorvane_app.h"

#include "app/screens/device_selection_screen.h"
#include "app/services/elevated_steps.h"
#include "toolkit/navigator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

namespace quorvane {

QuorvaneApp::QuorvaneApp(AppServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_navigator(new toolkit::Navigator(this))
{
    setObjectName(QStringLiteral("quorvaneApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);

    rebuild();
    m_firstScreen = new DeviceSelectionScreen(
        m_services, m_localeChoice, [this](std::optional<QString> choice) { setLocale(std::move(choice)); },
        m_navigator);
    m_navigator->push(m_firstScreen);
    // Key and package folders that a run which ended abruptly left behind (once the first screen is up,
    // not during the start), and at quit this run's own.
    const QString downloads = m_services.installer.downloadDirectory;
    QTimer::singleShot(1000, this, [downloads] {
        QStringList parents = detail::workFolderParents();
        if (!downloads.isEmpty())
            parents << downloads;
        detail::removeStaleWorkFolders(parents);
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &detail::removeLiveWorkFolders);
}

QuorvaneApp::~QuorvaneApp()
{
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

void QuorvaneApp::setLocale(std::optional<QString> choice)
{
    m_localeChoice = std::move(choice);
    rebuild();
}

void QuorvaneApp::rebuild()
{
    const QString language =
        resolveLanguage(m_localeChoice, m_services.preferredLanguages ? m_services.preferredLanguages() : QStringList{});
    const QLocale locale(language);
    // Loading never waits, so the next frame already shows the new language.
    m_localizations = m_delegate.load(locale);
    QLocale::setDefault(locale);

    // Qt ships no Greek texts for its own widgets; ours come from a translation in the resources.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    if (language == QLatin1String("el")) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral(":/i18n/qt_widgets_el.qm"))) {
            QCoreApplication::installTranslator(translator.get());
            m_qtTranslator = std::move(translator);
        }
    }

    if (m_firstScreen)
        m_firstScreen->setCurrentLocale(m_localeChoice);
    // Redraw the whole stack now rather than when the translator's posted event arrives.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(m_navigator, &change);
}

} // namespace quorvane
