#include "app/services/web_fingerprint.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <optional>

namespace quorvane::detail {

namespace {

std::optional<QHostAddress> literalAddress(const QString& host)
{
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    return address;
}

// The skin pattern runs on a copy with only ASCII letters lower-cased: it is case-insensitive as
// ECMAScript defines it, where no non-ASCII letter matches an ASCII one. \s is spelled out as
// ECMAScript's white space set.
const QRegularExpression& pbxSkinPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("yeastar\\.ico|logo-yeastar|product[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
                       "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*=[\\t\\n\\x{0B}\\f\\r \\x{A0}"
                       "\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*'yeastar"));
    return pattern;
}

constexpr qsizetype maxSkinCarry = 64;

QString asciiLower(QString text)
{
    char16_t* c = reinterpret_cast<char16_t*>(text.data());
    char16_t* const end = c + text.size();
    for (; c != end; ++c) {
        if (*c >= u'A' && *c <= u'Z')
            *c += u'a' - u'A';
    }
    return text;
}

} // namespace

void PageJudge::feed(QByteArrayView bytes)
{
    if (m_invalid)
        return;
    const QString text = m_decoder.decode(bytes);
    if (m_decoder.hasError()) {
        m_invalid = true;
        return;
    }
    judgeText(text);
}

void PageJudge::judgeText(const QString& text)
{
    // Lower-casing only ASCII is enough for the brand: no other character lower-cases to one of the
    // letters of "yeastar" (the only other characters that lower-case to ASCII are the Kelvin sign
    // and the dotted capital I, giving "k" and "i").
    const QString folded = asciiLower(text);
    if (!m_brand) {
        const QString window = m_lowerTail + folded;
        m_brand = window.contains(QLatin1String("yeastar"));
        m_lowerTail = window.right(6);
    }
    if (!m_skin) {
        // A match may run across pieces: keep the text from where a partial match begins.
        const QString subject = m_skinCarry + folded;
        const QRegularExpressionMatch match =
            pbxSkinPattern().match(subject, 0, QRegularExpression::PartialPreferCompleteMatch);
        m_skin = match.hasMatch();
        m_skinCarry = match.hasPartialMatch() ? subject.mid(match.capturedStart(0)) : QString();
        // A hostile page may put a megabyte of spaces after "product", which would be carried and
        // scanned again with every piece. The pattern takes any run of these spaces as one, and the
        // literals hold none, so a run is carried as one space: the verdict is the same.
        if (m_skinCarry.size() > maxSkinCarry) {
            static const QRegularExpression spaces(QStringLiteral(
                "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
                "\\x{3000}\\x{FEFF}]+"));
            m_skinCarry.replace(spaces, QStringLiteral(" "));
        }
    }
}

WebFingerprint PageJudge::finish(bool truncated) const
{
    // A complete body must not end inside a character; one cut at our bound may.
    if (m_invalid || (!truncated && m_decoder.hasPendingBytes()) || !m_brand)
        return {};
    return {true, m_skin};
}

WebFingerprint judgePage(QByteArrayView body, bool truncated)
{
    PageJudge judge;
    judge.feed(body);
    return judge.finish(truncated);
}

// One GET / judged as it arrives. The limits map onto the exchange:
//  - connection ready (TCP connected and, for https, the handshake done) within `limit` of the start;
//  - the complete response head within `limit` of sending the request;
//  - the body, to its end or to the size bound, within `limit` of the head.
// Any certificate is accepted: nothing is sent but the request line and Host. No proxy: these are
// devices on the office's own network. Nothing when the exchange failed.
QCoro::Task<std::optional<WebFingerprint>> fetchPageVerdict(QString host, QString scheme, int port,
                                                            std::chrono::milliseconds limit, qint64 maxBytes)
{
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http"))
        co_return std::nullopt;
    // Never resolve names: a malformed subnet text must not turn into DNS lookups.
    const std::optional<QHostAddress> address = literalAddress(host);
    if (!address || port < 1 || port > 65535)
        co_return std::nullopt;

    HttpRequest request;
    request.url.setScheme(scheme);
    request.url.setHost(address->toString());
    request.url.setPort(port);
    request.url.setPath(QStringLiteral("/"));
    HttpOptions options;
    options.acceptAnyCertificate = true; // devices ship self-signed certificates
    options.useSystemProxy = false;
    // Judged on its beginning: a device that ends TLS without close_notify still shows its page.
    options.untilCloseNeedsTlsClose = false;
    options.connectTimeout = limit;
    options.headTimeout = limit;
    options.bodyTimeout = limit;
    options.maxBodyBytes = maxBytes;
    options.overBound = HttpResponseReader::OverBound::truncate;
    // Small reads keep every step short when 32 pages stream in at once.
    options.readPieceBytes = 8 * 1024;
    PageJudge judge;
    auto exchange = httpExchange(std::move(request), std::move(options), &judge);
    std::optional<HttpResponse> response;
    try {
        response = co_await exchange;
    } catch (const HttpError&) {
        co_return std::nullopt;
    }
    co_return judge.finish(response->truncated);
}

} // namespace quorvane::detail
