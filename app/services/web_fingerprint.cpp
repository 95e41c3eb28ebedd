#include "app/services/web_fingerprint.h"

#include "app/services/event_waiter.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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

// The marks are searched as bytes, ASCII letters in any case. For the brand that is the same as
// searching the lower-cased text: no other character lower-cases to one of the letters of
// "yeastar" (the only other characters that lower-case to ASCII are the Kelvin sign and the dotted
// capital I, giving "k" and "i"). For the skin pattern, yeastar\.ico|logo-yeastar|
// product\s*=\s*'yeastar, it is case-insensitive as ECMAScript defines it, where no non-ASCII letter
// matches an ASCII one. Valid UTF-8 has no ASCII byte inside a character, so a byte match is a
// character match.
bool foldedEqual(char byte, char lower)
{
    return byte == lower || (lower >= 'a' && lower <= 'z' && byte == lower - ('a' - 'A'));
}

// The next place at or after `from` where `c` (or its capital, for a letter) stands, at most at
// `last`; last + 1 when none does.
qsizetype nextFirst(QByteArrayView hay, char c, qsizetype from, qsizetype last)
{
    const void* found = std::memchr(hay.data() + from, c, size_t(last - from + 1));
    return found ? static_cast<const char*>(found) - hay.data() : last + 1;
}

// Gives `found` the end of every place where the lower-case `needle` stands in `hay`, ASCII letters
// in any case, in order, until it returns false. Both cases of the first letter are looked for
// with memchr, each from where it was last found, so a page is passed over about twice.
template <typename Found> void forEachFolded(QByteArrayView hay, QByteArrayView needle, Found found)
{
    const qsizetype last = hay.size() - needle.size();
    const char first = needle.front();
    const bool letter = first >= 'a' && first <= 'z';
    qsizetype lower = -1;
    qsizetype upper = letter ? -1 : last + 1;
    for (qsizetype at = 0; at <= last; ++at) {
        if (lower < at)
            lower = nextFirst(hay, first, at, last);
        if (upper < at)
            upper = nextFirst(hay, char(first - ('a' - 'A')), at, last);
        at = std::min(lower, upper);
        if (at > last)
            return;
        if (std::equal(hay.begin() + at + 1, hay.begin() + at + needle.size(), needle.begin() + 1, foldedEqual) &&
            !found(at + needle.size()))
            return;
    }
}

// White space as ECMAScript's \s has it.
bool isAsciiSpace(uchar c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

bool isWideSpace(char32_t c)
{
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

constexpr QByteArrayView productName("'yeastar");

} // namespace

FoldedNeedle::FoldedNeedle(QByteArrayView needle) : m_needle(needle)
{
    Q_ASSERT(!needle.isEmpty() && needle.size() <= maxSize);
}

template <typename Found> void FoldedNeedle::search(QByteArrayView piece, Found found)
{
    const qsizetype n = m_needle.size();
    bool going = true;
    if (m_tailSize > 0) {
        // Matches that begin in the carried tail: only it and the piece's first n - 1 bytes are
        // joined, too few for a match that begins in the piece.
        char window[2 * maxSize];
        const qsizetype head = std::min(n - 1, piece.size());
        std::copy_n(m_tail, m_tailSize, window);
        std::copy_n(piece.data(), head, window + m_tailSize);
        forEachFolded(QByteArrayView(window, m_tailSize + head), m_needle, [&](qsizetype end) {
            going = found(end - m_tailSize);
            return going;
        });
    }
    if (going)
        forEachFolded(piece, m_needle, found);
    carry(piece);
}

void FoldedNeedle::carry(QByteArrayView piece)
{
    const qsizetype keep = m_needle.size() - 1;
    if (piece.size() >= keep) {
        std::copy_n(piece.data() + piece.size() - keep, keep, m_tail);
        m_tailSize = keep;
        return;
    }
    // A short piece: the end of the old tail, then the whole piece.
    const qsizetype old = std::min(m_tailSize, keep - piece.size());
    std::memmove(m_tail, m_tail + m_tailSize - old, size_t(old));
    std::copy_n(piece.data(), piece.size(), m_tail + old);
    m_tailSize = old + piece.size();
}

PageJudge::PageJudge()
    : m_brandNeedle("yeastar"), m_iconNeedle("yeastar.ico"), m_logoNeedle("logo-yeastar"), m_productNeedle("product")
{
}

void PageJudge::feed(QByteArrayView bytes)
{
    m_validator.check(bytes);
    if (m_validator.hasError())
        return;
    if (!m_brand)
        m_brandNeedle.search(bytes, [this](qsizetype) {
            m_brand = true;
            return false;
        });
    if (m_skin)
        return;
    const auto skin = [this](qsizetype) {
        m_skin = true;
        return false;
    };
    m_iconNeedle.search(bytes, skin);
    m_logoNeedle.search(bytes, skin);
    if (m_product.stage != ProductTail::Stage::none)
        m_skin = m_skin || followProduct(bytes, 0);
    m_productNeedle.search(bytes, [this, bytes](qsizetype end) {
        if (m_skin)
            return false;
        m_product = ProductTail{ProductTail::Stage::beforeEquals};
        m_skin = followProduct(bytes, end);
        return !m_skin;
    });
}

bool PageJudge::followProduct(QByteArrayView piece, qsizetype from)
{
    using Stage = ProductTail::Stage;
    ProductTail& tail = m_product;
    for (qsizetype i = from; i < piece.size() && tail.stage != Stage::none; ++i) {
        const uchar c = uchar(piece[i]);
        if (tail.spaceBytesLeft > 0) {
            // The validator has seen these bytes: a continuation byte.
            tail.space = (tail.space << 6) | (c & 0x3F);
            if (--tail.spaceBytesLeft == 0 && !isWideSpace(tail.space))
                tail.stage = Stage::none;
            continue;
        }
        switch (tail.stage) {
        case Stage::beforeEquals:
        case Stage::afterEquals:
            if (isAsciiSpace(c))
                break;
            if (c >= 0xC0) {
                tail.spaceBytesLeft = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
                tail.space = c & (0x3F >> tail.spaceBytesLeft);
            } else if (c == '=' && tail.stage == Stage::beforeEquals) {
                tail.stage = Stage::afterEquals;
            } else if (c == '\'' && tail.stage == Stage::afterEquals) {
                tail.stage = Stage::name;
                tail.nameMatched = 1;
            } else {
                tail.stage = Stage::none;
            }
            break;
        case Stage::name:
            if (!foldedEqual(char(c), productName[tail.nameMatched]))
                tail.stage = Stage::none;
            else if (++tail.nameMatched == productName.size()) {
                tail.stage = Stage::none;
                return true;
            }
            break;
        case Stage::none:
            break;
        }
    }
    return false;
}

WebFingerprint PageJudge::finish(bool truncated) const
{
    // A complete body must not end inside a character; one cut at our bound may.
    if (m_validator.hasError() || (!truncated && m_validator.hasPendingBytes()) || !m_brand)
        return {};
    return {true, m_skin};
}

WebFingerprint judgePage(QByteArrayView body, bool truncated)
{
    PageJudge judge;
    judge.feed(body);
    return judge.finish(truncated);
}

namespace {

// One GET / judged as it arrives, on the thread that runs it.
QCoro::Task<std::optional<WebFingerprint>> judgeExchange(HttpRequest request, HttpOptions options)
{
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

// The fingerprint's exchanges run on a thread of their own. An https handshake costs a millisecond
// or two of key agreement and certificate decoding, and the devices answer 32 of them when they are
// ready: on the UI thread several answers were handled in one turn of its event loop (12 to 26 ms
// with 58 devices), however the starts were spread. Then 32 pages of a megabyte streaming in at
// once, and their closes at the bound, still took most of a 5 ms stretch. The thread has its own
// event loop and only this work; it is started with the first exchange and ended before the
// application object goes.
struct FingerprintThread {
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives in the thread
};

FingerprintThread& fingerprintThread()
{
    static FingerprintThread state;
    return state;
}

void stopFingerprintThread()
{
    FingerprintThread& state = fingerprintThread();
    state.thread->quit();
    state.thread->wait();
    delete state.context;
    delete state.thread;
    state = {};
}

QObject* fingerprintThreadContext()
{
    FingerprintThread& state = fingerprintThread();
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("fingerprint"));
        state.context = new QObject;
        state.context->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(stopFingerprintThread);
    }
    return state.context;
}

// What the fingerprint thread hands back.
struct Handoff {
    std::atomic<bool> done{false};
    std::optional<WebFingerprint> verdict; // written before done
    QPointer<EventWaiter> waiter;          // touched on the UI thread only
};

QCoro::Task<void> judgeThere(std::shared_ptr<Handoff> handoff, HttpRequest request, HttpOptions options)
{
    handoff->verdict = co_await judgeExchange(std::move(request), std::move(options));
    handoff->done.store(true, std::memory_order_release);
    // Woken through the application object, which outlives every waiter.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handoff] {
            if (handoff->waiter)
                handoff->waiter->poke();
        },
        Qt::QueuedConnection);
}

// The exchange on the fingerprint thread; the verdict back on this one.
QCoro::Task<std::optional<WebFingerprint>> judgeOnFingerprintThread(HttpRequest request, HttpOptions options,
                                                                    std::chrono::milliseconds limit)
{
    auto handoff = std::make_shared<Handoff>();
    EventWaiterPtr waiter = makeEventWaiter();
    handoff->waiter = waiter.get();
    QMetaObject::invokeMethod(
        fingerprintThreadContext(),
        [handoff, request = std::move(request), options = std::move(options)]() mutable {
            // Runs to its end on its own; the handoff carries the verdict.
            [[maybe_unused]] auto task = judgeThere(handoff, std::move(request), std::move(options));
        },
        Qt::QueuedConnection);
    // The exchange bounds each of its phases; this only keeps a wedged thread from holding up a scan.
    const QDeadlineTimer deadline(3 * limit + std::chrono::seconds(1), Qt::PreciseTimer);
    while (!handoff->done.load(std::memory_order_acquire)) {
        if (deadline.hasExpired())
            co_return std::nullopt;
        co_await waiter->until(deadline);
    }
    co_return handoff->verdict;
}

} // namespace

// One GET / judged as it arrives. The limits map onto the exchange:
//  - connection ready (TCP connected and, for https, the handshake done) within `limit` of the start;
//  - the complete response head within `limit` of sending the request;
//  - the body, to its end or to the size bound, within `limit` of the head.
// Any certificate is accepted: nothing is sent but the request line and Host. No proxy: these are
// devices on the office's own network. Nothing when the exchange failed.
QCoro::Task<std::optional<WebFingerprint>> fetchPageVerdict(QString host, QString scheme, int port,
                                                            std::chrono::milliseconds limit, qint64 maxBytes)
{
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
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
    // What the device sends ahead waits on its side: a page cut at the bound leaves at most this
    // to discard, rather than the megabytes the system would buffer, freed at once as 32 pages end.
    options.receiveBufferBytes = 64 * 1024;
    co_return co_await judgeOnFingerprintThread(std::move(request), std::move(options), limit);
}

} // namespace quorvane::detail
