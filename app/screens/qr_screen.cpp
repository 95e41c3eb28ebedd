#include "app/screens/qr_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/bridge_lines_view.h"
#include "app/screens/qr_code_view.h"
#include "app/services/event_waiter.h"
#include "app/services/install_errors.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QThreadPool>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorvane {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

bool isPresent(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The patterns of a medium date and a 24-hour time in one language. ICU's pattern generator loads
// and sorts the language's data each time it is made, a pause of tens of milliseconds the first
// time, so the patterns are found once per language, ahead of the screen (prepareQrScreen).
struct ExpiryPatterns {
    icu::UnicodeString date;
    icu::UnicodeString time;
    bool found = false;
};

ExpiryPatterns findExpiryPatterns(const QString& language)
{
    const icu::Locale locale(language.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    ExpiryPatterns patterns;
    if (U_FAILURE(status))
        return patterns;
    patterns.date = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    patterns.time = generator->getBestPattern(icu::UnicodeString(u"Hm"), status);
    patterns.found = U_SUCCESS(status);
    return patterns;
}

// Found or being found, by language. Filled from the GUI thread and from the thread pool.
std::mutex patternsMutex;
std::map<QString, std::shared_future<ExpiryPatterns>> patternsByLanguage;

// The patterns of the language, found by this call unless another thread has found them or is
// finding them (then this waits for that one).
ExpiryPatterns expiryPatterns(const QString& language)
{
    std::promise<ExpiryPatterns> promise;
    std::shared_future<ExpiryPatterns> found;
    {
        const std::lock_guard lock(patternsMutex);
        const auto [it, added] = patternsByLanguage.try_emplace(language, promise.get_future().share());
        if (!added)
            found = it->second;
    }
    if (found.valid())
        return found.get();
    ExpiryPatterns patterns = findExpiryPatterns(language);
    promise.set_value(patterns);
    return patterns;
}

QString formatExpiry(const ExpiryPatterns& patterns, const QString& language, UDate wallClock)
{
    const icu::Locale locale(language.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    for (const icu::UnicodeString* pattern : {&patterns.date, &patterns.time}) {
        icu::SimpleDateFormat format(*pattern, locale, status);
        if (U_FAILURE(status))
            return {};
        format.setTimeZone(*icu::TimeZone::getGMT());
        if (!text.isEmpty())
            text.append(u' ');
        format.format(wallClock, text);
    }
    return QString::fromUtf16(text.getBuffer(), text.length());
}

} // namespace

QString localDateTimeText(const QDateTime& expiresAt, const QString& language)
{
    // Qt moves the instant to local time the way the rest of the program sees the clock (it follows
    // TZ); ICU then only writes that wall-clock time, so it is formatted in GMT.
    const qint64 offsetMs = qint64(expiresAt.toLocalTime().offsetFromUtc()) * 1000;
    const UDate wallClock = UDate(expiresAt.toMSecsSinceEpoch() + offsetMs);
    const ExpiryPatterns patterns = expiryPatterns(language);
    const QString text = patterns.found ? formatExpiry(patterns, language, wallClock) : QString();
    if (text.isEmpty()) // no locale data: still say when, in a form every reader knows
        return expiresAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return text;
}

namespace {

// A green disc with a white tick, drawn at the screen's resolution.
QPixmap checkMark(int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toolkit::theme::color::success);
    painter.drawEllipse(QRectF(0, 0, size, size));
    QPainterPath tick;
    tick.moveTo(size * 0.28, size * 0.52);
    tick.lineTo(size * 0.44, size * 0.68);
    tick.lineTo(size * 0.73, size * 0.36);
    QPen pen(Qt::white, size * 0.09);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
    return pixmap;
}

} // namespace

QByteArray mobileQrPayload(const QrScreenArgs& args)
{
    nlohmann::ordered_json payload;
    payload["server"] = utf8(args.server);
    payload["authkey"] = utf8(args.authkey);
    payload["hostname"] = utf8(args.tenant + QStringLiteral("-mobile"));
    payload["tenant"] = utf8(args.tenant);
    if (isPresent(args.pbxHost))
        payload["pbxHost"] = utf8(*args.pbxHost);
    if (isPresent(args.pbxUser))
        payload["pbxUser"] = utf8(*args.pbxUser);
    if (args.pbxPort)
        payload["pbxPort"] = *args.pbxPort;
    if (isPresent(args.pbxAutorecordsPath))
        payload["pbxAutorecordsPath"] = utf8(*args.pbxAutorecordsPath);
    if (!args.pbxModel.isEmpty())
        payload["pbxModel"] = utf8(args.pbxModel);
    // Compact, members in insertion order, non-ASCII text as UTF-8 bytes rather than \u escapes.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

void prepareQrScreen(const QString& language)
{
    // The date formats' own data (symbols, calendar, numbers) is cached by ICU: one use on the
    // pool's thread loads it there too.
    QThreadPool::globalInstance()->start([language] {
        const ExpiryPatterns patterns = expiryPatterns(language);
        if (patterns.found)
            formatExpiry(patterns, language, 0);
    });
}

QrScreen::QrScreen(QrScreenArgs args, QWidget* parent) : QrScreen(std::move(args), std::nullopt, {}, parent) {}

QrScreen::QrScreen(QrScreenArgs args, BridgeFindings bridge, BridgeCheckOptions bridgeCheck, QWidget* parent)
    : QrScreen(std::move(args), std::optional<BridgeFindings>(std::move(bridge)), std::move(bridgeCheck), parent)
{
}

QrScreen::QrScreen(QrScreenArgs args, std::optional<BridgeFindings> bridge, BridgeCheckOptions bridgeCheck,
                   QWidget* parent)
    : Screen(parent), m_args(std::move(args)), m_bridge(std::move(bridge))
{
    setObjectName(QStringLiteral("qrScreen"));
    auto* body = new toolkit::ScrollColumn(420, this);
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();

    auto* check = new QLabel(content);
    check->setObjectName(QStringLiteral("checkMark"));
    check->setAlignment(Qt::AlignCenter);
    check->setPixmap(checkMark(72, devicePixelRatioF()));

    m_connectedAs = toolkit::makeLabel(QStringLiteral("titleMedium"), content);
    m_connectedAs->setObjectName(QStringLiteral("connectedAs"));
    m_connectedAs->setVisible(m_args.routerHostname.has_value());
    m_instruction = toolkit::makeLabel(QString(), content);
    m_instruction->setObjectName(QStringLiteral("instruction"));

    // A plain white card (the theme's #qrCard): a shadow effect would draw the code through an
    // off-screen pixmap.
    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("qrCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    m_code = new QrCodeView(card);
    m_code->setObjectName(QStringLiteral("qrCode"));
    m_code->setData(mobileQrPayload(m_args));
    cardLayout->addWidget(m_code);

    m_expires = toolkit::makeLabel(QStringLiteral("small"), content);
    m_expires->setObjectName(QStringLiteral("expires"));

    column->addWidget(check);
    column->addWidget(m_connectedAs);
    column->addWidget(m_instruction);
    column->addWidget(card, 0, Qt::AlignHCenter);
    column->addWidget(m_expires);

    // What keeps the bridge up, under the code: only after a set-up, which found the route.
    if (m_bridge) {
        m_check = new BridgeCheck(std::move(bridgeCheck), this);
        m_state.report.lines = {m_bridge->route.route};
        if (m_bridge->route.pbx)
            m_state.report.lines << *m_bridge->route.pbx;
        m_bridgeTitle = toolkit::makeLabel(QStringLiteral("titleMedium"), content, Qt::AlignLeft | Qt::AlignVCenter);
        m_bridgeTitle->setObjectName(QStringLiteral("bridgeTitle"));
        m_bridgeChecking = toolkit::makeLabel(QStringLiteral("secondary"), content, Qt::AlignLeft | Qt::AlignVCenter);
        m_bridgeChecking->setObjectName(QStringLiteral("bridgeChecking"));
        m_lines = new BridgeLinesView(content);
        column->addSpacing(8);
        column->addWidget(m_bridgeTitle);
        column->addWidget(m_lines);
        column->addWidget(m_bridgeChecking);
        connect(m_lines, &BridgeLinesView::actionRequested, this, [this](BridgeAction action) {
            if (action == BridgeAction::keepAwake)
                keepAwake();
            else if (action == BridgeAction::checkRoute)
                recheckRoute();
        });
        // A frame after the code shows: the person sees it first.
        afterFirstFrame([this] { checkBridge(); });
    }
    column->addStretch(1);
    setBody(body);
    render();
}

QrScreen::~QrScreen() = default;

void QrScreen::retranslate()
{
    render();
}

void QrScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    appBar()->setTitle(l10n->productName());
    if (m_args.routerHostname)
        m_connectedAs->setText(l10n->connectedAs(*m_args.routerHostname));
    m_instruction->setText(l10n->scanWithMobileApp());
    m_code->setAccessibleName(l10n->qrCodeName());
    m_expires->setText(l10n->expiresOn(localDateTimeText(m_args.expiresAt, l10n->localeName())));
    if (!m_lines)
        return;
    m_bridgeTitle->setText(l10n->bridgeTitle());
    m_bridgeChecking->setText(l10n->bridgeChecking());
    m_bridgeChecking->setVisible(m_state.checking);
    m_lines->setLines(m_state.report.lines);
    m_lines->setActionRunning(BridgeAction::keepAwake, m_state.keepingAwake);
    m_lines->setActionFailure(BridgeAction::keepAwake, m_state.keepAwakeFailure);
}

QCoro::Task<> QrScreen::checkBridge()
{
    QPointer<QrScreen> self(this);
    m_state.checking = true;
    render();
    auto checking = m_check->check(m_bridge->target, m_bridge->route);
    BridgeReport report = co_await checking;
    if (!self)
        co_return;
    m_state.report = std::move(report);
    m_state.checking = false;
    render();
    if (const BridgeLine* route = m_state.report.line(BridgeLineKind::route);
        route && route->state != BridgeLineState::done)
        watchRoute();
}

QCoro::Task<> QrScreen::watchRoute()
{
    if (m_state.watchingRoute)
        co_return;
    QPointer<QrScreen> self(this);
    m_state.watchingRoute = true;
    const QDeadlineTimer limit(m_check->options().recheckLimit);
    // The pause ends early when the screen goes, so nothing waits on for a screen that is gone.
    EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(this, &QObject::destroyed);
    while (true) {
        const std::chrono::milliseconds pause = std::min(
            m_check->options().recheckInterval, std::chrono::milliseconds(std::max<qint64>(0, limit.remainingTime())));
        co_await waiter->until(QDeadlineTimer(pause));
        if (!self)
            co_return;
        auto asking = m_check->checkRoute(m_bridge->target);
        RouteFinding finding = co_await asking;
        if (!self)
            co_return;
        const bool live = finding.route.state == BridgeLineState::done;
        if (!live && limit.hasExpired())
            finding.route.action = BridgeAction::checkRoute;
        m_state.report.setLine(finding.route);
        if (finding.pbx)
            m_state.report.setLine(*finding.pbx);
        if (live || limit.hasExpired())
            break;
        render();
    }
    m_state.watchingRoute = false;
    render();
}

QCoro::Task<> QrScreen::recheckRoute()
{
    // Pressed: the screen asks for a while again, starting now.
    if (m_state.watchingRoute)
        co_return;
    QPointer<QrScreen> self(this);
    BridgeLine route = *m_state.report.line(BridgeLineKind::route);
    route.action = BridgeAction::none;
    m_state.report.setLine(route);
    render();
    auto asking = m_check->checkRoute(m_bridge->target);
    RouteFinding finding = co_await asking;
    if (!self)
        co_return;
    m_state.report.setLine(finding.route);
    if (finding.pbx)
        m_state.report.setLine(*finding.pbx);
    render();
    if (finding.route.state != BridgeLineState::done)
        watchRoute();
}

QCoro::Task<> QrScreen::keepAwake()
{
    // One password dialog at a time: the button is off while it runs.
    if (m_state.keepingAwake)
        co_return;
    QPointer<QrScreen> self(this);
    const std::shared_ptr<AppLocalizations> texts =
        lookupAppLocalizations(QLocale(AppLocalizations::of(this)->localeName()));
    m_state.keepingAwake = true;
    m_state.keepAwakeFailure.reset();
    render();
    auto pressing = m_check->keepAwakePressed([texts](bool autorestart) { return texts->keepAwakePrompt(autorestart); },
                                              texts->bridgeSleepUnknown());
    const BridgeCheck::KeepAwakeOutcome outcome = co_await pressing;
    if (!self)
        co_return;
    if (outcome.sleep)
        m_state.report.setLine(*outcome.sleep);
    m_state.keepingAwake = false;
    m_state.keepAwakeFailure = outcome.failure;
    render();
}

} // namespace quorvane
