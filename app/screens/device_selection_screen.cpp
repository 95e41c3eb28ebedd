/*
 * Builds the screen where the PBX family and the language are picked, with a line under the cards
 * for a bridge that already exists. A click on a card pushes the landing screen with "S" or "P" as
 * the model. After the first frame the client is asked for an existing bridge; the finding is kept
 * in m_bridge, and renderBridgeLine shows or hides the line from it. Translated texts are set in
 * retranslate, which the constructor calls last because it touches widgets created before it. The
 * bridge check screen receives a callback through which a newer finding replaces the stored one.
 */
#include "app/screens/device_selection_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/bridge_check_screen.h"
#include "app/screens/landing_screen.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/vector_image.h"
#include "toolkit/widgets.h"

#include <QActionGroup>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::theme::Icon;

// Draws the SVG into a pixmap at the parent's pixel ratio, so the logo stays sharp on high-density
// displays. A file that does not open is passed on as empty data. The label is a child of parent,
// which deletes it.
QWidget* makeLogo(QWidget* parent)
{
    auto* logo = new QLabel(parent);
    logo->setObjectName(QStringLiteral("logo"));
    QFile file(QStringLiteral(":/assets/logo.svg"));
    const toolkit::VectorImage image =
        toolkit::VectorImage::fromSvg(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    // Fits the picture into 160 by 32 logical pixels without distorting it: a 100 by 40 image
    // becomes 80 by 32.
    const QSize size = image.size().toSize().scaled(QSize(160, 32), Qt::KeepAspectRatio);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap(size * dpr);
    // With the ratio set, the painter works in logical units: at ratio 2 an 80 by 32 logo has 160
    // by 64 real pixels, while the target rectangle below stays 80 by 32.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    image.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // Drawing has to be finished before the label takes the pixmap, as no painter should be active
    // on it by then.
    painter.end();
    logo->setPixmap(pixmap);
    logo->setAccessibleName(QStringLiteral("Quorvane"));
    return logo;
}

QString DeviceSelectionScreen::modelSLabel()
{
    return QStringLiteral("Yeastar S-Series / P-Series IP PBX (S20, S50, S100, S300, S412)");
}

QString DeviceSelectionScreen::modelPLabel()
{
    return QStringLiteral("Yeastar P-Series IP PBX (P520, P550, P560, P570, Software Edition)");
}

DeviceSelectionScreen::DeviceSelectionScreen(AppServices services, std::optional<QString> currentLocale,
                                             LocaleSetter onLocaleChanged, QWidget* parent)
    : Screen(parent)
    , m_services(std::move(services))
    , m_currentLocale(std::move(currentLocale))
    , m_onLocaleChanged(std::move(onLocaleChanged))
{
    setObjectName(QStringLiteral("deviceSelectionScreen"));
    appBar()->setTitleWidget(makeLogo(this));

    m_languageButton = appBar()->addAction(toolkit::theme::icon(Icon::Language), QString());
    m_languageButton->setObjectName(QStringLiteral("languageButton"));
    m_languageButton->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("languageMenu"));
    auto* group = new QActionGroup(m_menu);
    // At most one language is checked, and none may be, which is the state while the system's
    // language is followed.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const std::pair<const char*, std::optional<QString>> entries[] = {
        {"languageSystem", std::nullopt},
        {"languageGreek", QStringLiteral("el")},
        {"languageEnglish", QStringLiteral("en")},
    };
    for (const auto& [name, value] : entries) {
        QAction* action = m_menu->addAction(QString());
        // The object names are keys: prepareMenu and retranslate recognise the entries by them, so
        // a renamed or added entry needs changes there too.
        action->setObjectName(QLatin1String(name));
        // The system entry has no value and so cannot carry a check mark; it still triggers and
        // passes on nullopt.
        action->setCheckable(value.has_value());
        group->addAction(action);
        // The value is copied into the lambda because the entries array is gone once the
        // constructor returns. The handler leaves m_currentLocale alone; that changes through
        // setCurrentLocale.
        connect(action, &QAction::triggered, this, [this, value = value] {
            if (m_onLocaleChanged)
                m_onLocaleChanged(value);
        });
    }
    // The marks are worked out afresh at each opening, so a check mark toggled by a click does not
    // outlast the real locale.
    connect(m_menu, &QMenu::aboutToShow, this, &DeviceSelectionScreen::prepareMenu);
    m_languageButton->setMenu(m_menu);

    auto* body = new toolkit::ScrollColumn(420, this);
    auto* column = body->column();
    QWidget* content = body->content();
    m_heading = toolkit::makeLabel(QStringLiteral("title"), content);
    m_heading->setObjectName(QStringLiteral("heading"));
    column->addWidget(m_heading);
    column->addSpacing(8);

    const std::pair<QString, QString> options[] = {{modelSLabel(), QStringLiteral("S")},
                                                   {modelPLabel(), QStringLiteral("P")}};
    for (const auto& [label, model] : options) {
        auto* card = new toolkit::Card(content, true);
        card->setObjectName(QStringLiteral("model") + model);
        card->setAccessibleName(label);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 16, 12, 16);
        row->setSpacing(16);
        auto* icon = new QLabel(card);
        icon->setPixmap(toolkit::theme::icon(Icon::Server).pixmap(24, 24));
        auto* text = new QLabel(label, card);
        text->setWordWrap(true);
        auto* chevron = new QLabel(card);
        chevron->setPixmap(toolkit::theme::icon(Icon::ChevronRight).pixmap(24, 24));
        row->addWidget(icon);
        row->addWidget(text, 1);
        row->addWidget(chevron);
        // The model is captured by copy, as the options array ends with the constructor.
        connect(card, &toolkit::Card::clicked, this, [this, model = model] { openLanding(model); });
        column->addWidget(card);
    }
    m_bridgeLine = new QWidget(content);
    m_bridgeLine->setObjectName(QStringLiteral("existingBridge"));
    auto* bridge = new QVBoxLayout(m_bridgeLine);
    bridge->setContentsMargins(4, 8, 4, 0);
    bridge->setSpacing(4);
    m_bridgeText = toolkit::makeLabel(QString(), m_bridgeLine, Qt::AlignLeft | Qt::AlignVCenter);
    m_bridgeText->setObjectName(QStringLiteral("existingBridgeText"));
    m_checkConnection = toolkit::makeButton(toolkit::ButtonKind::Text, QString(), m_bridgeLine);
    m_checkConnection->setObjectName(QStringLiteral("checkConnection"));
    bridge->addWidget(m_bridgeText);
    bridge->addWidget(m_checkConnection, 0, Qt::AlignLeft);
    // Hidden until renderBridgeLine has a finding worth showing.
    m_bridgeLine->hide();
    connect(m_checkConnection, &QPushButton::clicked, this, &DeviceSelectionScreen::openBridgeCheck);
    column->addWidget(m_bridgeLine);
    column->addStretch(1);
    setBody(body);
    retranslate();
    // The client is asked once the screen is drawn: the first frame never waits for it.
    afterFirstFrame([this] { lookForBridge(); });
}

QCoro::Task<> DeviceSelectionScreen::lookForBridge()
{
    // Without a finder m_bridge stays empty and the line stays hidden.
    if (!m_services.findExistingBridge)
        co_return;
    // The screen may be destroyed while the coroutine is suspended, so the guard is taken before
    // the wait and tested before any member is touched.
    QPointer<DeviceSelectionScreen> self(this);
    auto finding = m_services.findExistingBridge(m_services.installer);
    ExistingBridge found = co_await finding;
    // The bottom of the stack is never removed: a finding that arrives while another screen covers
    // it is kept for when the person comes back.
    if (!self)
        co_return;
    m_bridge = std::move(found);
    renderBridgeLine();
}

// Safe to call at any time after construction: without localizations, without a finding, or with
// one not worth checking, the line is hidden. It runs when a finding arrives and on a language
// change, since both can alter the text.
void DeviceSelectionScreen::renderBridgeLine()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool shown = l10n && m_bridge && m_bridge->worthChecking();
    if (shown) {
        // A finding with an office names its subnet range; one without an office is worded as a
        // client that is not running.
        const std::optional<QString> office = m_bridge->office();
        m_bridgeText->setText(office ? l10n->existingBridgeLine(subnetRange(*office))
                                     : l10n->existingClientNotRunningLine());
        m_checkConnection->setText(l10n->checkConnectionButton());
    }
    m_bridgeLine->setVisible(shown);
}

// Passes a copy of the finding to the check screen, along with a callback that stores a newer one
// here. The callback holds a guarded pointer, so a call after this screen is gone does nothing.
void DeviceSelectionScreen::openBridgeCheck()
{
    if (!navigator() || !m_bridge)
        return;
    QPointer<DeviceSelectionScreen> self(this);
    navigator()->push(new BridgeCheckScreen(
        m_services, *m_bridge,
        [self](const ExistingBridge& found) {
            if (!self)
                return;
            self->m_bridge = found;
            self->renderBridgeLine();
        },
        navigator()));
}

void DeviceSelectionScreen::prepareMenu()
{
    // The explicit choice is the current entry; following the system marks none.
    for (QAction* action : m_menu->actions()) {
        const QString name = action->objectName();
        // An empty m_currentLocale compares unequal to both codes, so both languages end up
        // unchecked. With "el", Greek is checked and English is not.
        action->setChecked((name == QLatin1String("languageGreek") && m_currentLocale == QLatin1String("el")) ||
                           (name == QLatin1String("languageEnglish") && m_currentLocale == QLatin1String("en")));
    }
    const QString current = m_currentLocale == QLatin1String("el")   ? QStringLiteral("languageGreek")
                            : m_currentLocale == QLatin1String("en") ? QStringLiteral("languageEnglish")
                                                                     : QString();
    // Highlights the current language as the menu opens; with no explicit choice, or a locale
    // other than these two, nothing is highlighted.
    m_menu->setActiveAction(current.isEmpty() ? nullptr : m_menu->findChild<QAction*>(current));
}

void DeviceSelectionScreen::retranslate()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return; // not yet under the root; the root's language change redraws us
    m_heading->setText(l10n->selectModelHeading());
    m_languageButton->setToolTip(l10n->languageTooltip());
    m_languageButton->setAccessibleName(l10n->languageTooltip());
    for (QAction* action : m_menu->actions()) {
        const QString name = action->objectName();
        // The last branch catches whatever is neither of the first two names, so another entry
        // would get the English label until it has its own case.
        action->setText(name == QLatin1String("languageSystem")  ? l10n->languageSystem()
                        : name == QLatin1String("languageGreek") ? l10n->languageGreek()
                                                                 : l10n->languageEnglish());
    }
    // The bridge line is worded from the same localizations and is rebuilt from the stored
    // finding, without asking the client again.
    renderBridgeLine();
}

// Does nothing while the screen has no navigator. This screen stays on the stack below the landing
// screen.
void DeviceSelectionScreen::openLanding(const QString& model)
{
    if (navigator())
        navigator()->push(new LandingScreen(m_services, model, navigator()));
}

} // namespace quorvane
