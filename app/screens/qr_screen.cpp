#include "app/screens/qr_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/qr_code_view.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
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

// The expiry in the computer's local time, as the language writes a medium date and a 24-hour time.
QString expiryText(const QDateTime& expiresAt, const QString& language)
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

QrScreen::QrScreen(QrScreenArgs args, QWidget* parent) : Screen(parent), m_args(std::move(args))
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
    m_expires->setText(l10n->expiresOn(expiryText(m_args.expiresAt, l10n->localeName())));
}

} // namespace quorvane
