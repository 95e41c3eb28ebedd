// The HTTP client's response reader, with a sink that keeps the body and judges it as the web
// fingerprint's page judge does.
//
// Input: a mode byte, two bytes for the body bound, a cutting pattern, then the payload. In raw
// mode the payload is the response as a server sent it (the other mode bits choose a sink that
// skips or refuses the body); otherwise it is a page body, sent in a well-formed response whose
// framing the mode byte chooses.

#include "app/services/http_client.h"
#include "app/services/web_fingerprint.h"

#include "fuzz_support.h"

#include <QStringDecoder>

#include <limits>

using quorvane::HttpBodySink;
using quorvane::HttpFailure;
using quorvane::HttpResponseHead;
using quorvane::HttpResponseReader;
using quorvane::detail::judgePage;
using quorvane::detail::PageJudge;
using quorvane::detail::WebFingerprint;
using Phase = HttpResponseReader::Phase;
using OverBound = HttpResponseReader::OverBound;

namespace {

struct SinkPlan {
    bool skip = false;
    // Refuses the write that takes it past this many bytes.
    qsizetype refuseAfter = std::numeric_limits<qsizetype>::max();
};

class Recorder final : public HttpBodySink
{
public:
    explicit Recorder(SinkPlan plan) : m_plan(plan) {}

    Choice begin(const HttpResponseHead& head) override
    {
        FUZZ_CHECK(begunStatus == 0);
        begunStatus = head.status;
        return m_plan.skip ? Choice::skip : Choice::read;
    }

    std::optional<QString> write(QByteArrayView bytes) override
    {
        // No body before its head, and none once skipped.
        FUZZ_CHECK(begunStatus != 0 && !m_plan.skip);
        body.append(bytes);
        judge.feed(bytes);
        if (body.size() > m_plan.refuseAfter)
            return QStringLiteral("full");
        return std::nullopt;
    }

    int begunStatus = 0;
    QByteArray body;
    PageJudge judge;

private:
    SinkPlan m_plan;
};

struct Outcome {
    Phase beforeEnd; // when the last byte has come
    Phase phase;     // once the connection has ended
    bool truncated;
    bool skipped;
    HttpFailure failure;
    HttpResponseHead head;
    QByteArray body;
    WebFingerprint verdict;
};

bool sameHead(const HttpResponseHead& a, const HttpResponseHead& b)
{
    return a.status == b.status && a.reason == b.reason && a.fields == b.fields && a.contentLength == b.contentLength;
}

bool failedWith(const Outcome& outcome, HttpFailure kind)
{
    return outcome.phase == Phase::Failed && outcome.failure == kind;
}

Outcome read(const QList<QByteArrayView>& pieces, qint64 maxBody, OverBound overBound, SinkPlan plan = {})
{
    Recorder sink(plan);
    HttpResponseReader reader(maxBody, &sink, overBound);
    for (const QByteArrayView piece : pieces)
        reader.feed(piece);
    const Phase beforeEnd = reader.phase();
    reader.endOfInput();
    Outcome outcome{beforeEnd,         reader.phase(), reader.truncated(), reader.skipped(),
                    reader.failure(),  reader.head(),  sink.body,          sink.judge.finish(reader.truncated())};

    // The sink is offered exactly the head the reader keeps, and never more body than the bound. The
    // status decides first: a final head whose framing or coding then fails the answer was offered,
    // but is not kept.
    if (outcome.head.status != 0 || outcome.phase != Phase::Failed)
        FUZZ_CHECK(sink.begunStatus == outcome.head.status);
    else
        FUZZ_CHECK(sink.begunStatus == 0 || sink.begunStatus == 101 || sink.begunStatus >= 200);
    FUZZ_CHECK(outcome.body.size() <= maxBody);
    FUZZ_CHECK(overBound == OverBound::truncate || !outcome.truncated);
    FUZZ_CHECK(!outcome.skipped || outcome.phase == Phase::Done);
    const bool refused = failedWith(outcome, HttpFailure::sink);
    FUZZ_CHECK(refused == (outcome.body.size() > plan.refuseAfter));
    FUZZ_CHECK(!refused || reader.failureText() == QLatin1String("full"));
    if (!refused)
        FUZZ_CHECK(reader.bodyBytes() == outcome.body.size());
    return outcome;
}

void checkSame(const Outcome& whole, const Outcome& split)
{
    FUZZ_CHECK(split.beforeEnd == whole.beforeEnd);
    FUZZ_CHECK(split.phase == whole.phase);
    FUZZ_CHECK(split.skipped == whole.skipped);
    FUZZ_CHECK(split.failure == whole.failure);
    FUZZ_CHECK(sameHead(split.head, whole.head));
    // A bound or a sink that fails the reading lets through up to where it failed, and where
    // that is depends on the pieces; everything else does not.
    if (failedWith(whole, HttpFailure::bodyTooLarge) || failedWith(whole, HttpFailure::sink)) {
        const qsizetype common = std::min(whole.body.size(), split.body.size());
        FUZZ_CHECK(whole.body.first(common) == split.body.first(common));
        return;
    }
    FUZZ_CHECK(split.truncated == whole.truncated);
    FUZZ_CHECK(split.body == whole.body);
    FUZZ_CHECK(split.verdict == whole.verdict);
}

// Whether the heads at the front of the response go over the bounds they share, found the
// simple way: a head ends at the first empty line, and a 1xx head other than 101 is followed by
// another. An unfinished head counts as far as it has come.
bool headsOverBound(QByteArrayView response)
{
    qsizetype used = 0;
    QByteArrayView rest = response;
    while (true) {
        qsizetype end = -1;
        for (qsizetype lf = rest.indexOf('\n'); lf >= 0 && end < 0; lf = rest.indexOf('\n', lf + 1)) {
            const QByteArrayView after = rest.sliced(lf + 1);
            if (after.startsWith('\n'))
                end = lf + 2;
            else if (after.startsWith("\r\n"))
                end = lf + 3;
        }
        const QByteArrayView head = end < 0 ? rest : rest.first(end);
        // Lines after the status line; a finished head ends with one more LF.
        const qsizetype fieldLines = head.count('\n') - (end < 0 ? 1 : 2);
        used += head.size();
        if (used > HttpResponseReader::maxHeadBytes || fieldLines > HttpResponseReader::maxFields)
            return true;
        if (end < 0)
            return false;
        const QByteArrayView status = head.size() >= 12 ? head.sliced(9, 3) : QByteArrayView();
        if (!status.startsWith('1') || status == "101")
            return false;
        rest = rest.sliced(end);
    }
}

// No head over the bounds is taken, and one refused as too large was over them.
void checkHeadBounds(QByteArrayView response, const Outcome& outcome)
{
    const bool over = headsOverBound(response);
    if (outcome.head.status != 0) {
        FUZZ_CHECK(!over);
        FUZZ_CHECK(outcome.head.fields.size() <= HttpResponseReader::maxFields);
    }
    if (failedWith(outcome, HttpFailure::headTooLarge))
        FUZZ_CHECK(over);
}

// Failing at the bound instead of cutting there changes nothing for a body within it.
void checkPolicies(const Outcome& cut, const Outcome& failing, qint64 maxBody)
{
    FUZZ_CHECK(sameHead(cut.head, failing.head));
    if (failedWith(failing, HttpFailure::bodyTooLarge)) {
        const bool declaredOver = cut.head.contentLength && *cut.head.contentLength > maxBody;
        FUZZ_CHECK(cut.truncated || declaredOver);
        return;
    }
    FUZZ_CHECK(failing.body == cut.body);
    if (cut.truncated) {
        // Only a body that ends right at the bound: the cutting reader could not tell.
        FUZZ_CHECK(cut.body.size() == maxBody);
    } else {
        FUZZ_CHECK(failing.beforeEnd == cut.beforeEnd);
        FUZZ_CHECK(failing.phase == cut.phase);
        FUZZ_CHECK(failing.failure == cut.failure);
    }
}

void checkRaw(uint8_t mode, QByteArrayView response, QByteArrayView pattern, qint64 maxBody)
{
    const QList<QByteArrayView> pieces = fuzz::cut(response, pattern);
    Outcome whole[2];
    Outcome split[2];
    for (const OverBound overBound : {OverBound::truncate, OverBound::fail}) {
        const int i = overBound == OverBound::fail;
        whole[i] = read({response}, maxBody, overBound);
        split[i] = read(pieces, maxBody, overBound);
        checkSame(whole[i], split[i]);
    }
    checkHeadBounds(response, whole[0]);
    checkPolicies(whole[0], whole[1], maxBody);
    checkPolicies(split[0], split[1], maxBody);

    if (mode & 6) {
        const SinkPlan plan{bool(mode & 2), mode & 4 ? qsizetype(mode >> 3) : std::numeric_limits<qsizetype>::max()};
        // A sink that refuses is only compared under the cutting policy: under the failing
        // one a piece over the bound fails before the sink would see it.
        const OverBound overBound = mode & 4 ? OverBound::truncate : OverBound(mode >> 7);
        const Outcome sunk = read({response}, maxBody, overBound, plan);
        checkSame(sunk, read(pieces, maxBody, overBound, plan));
        if (plan.skip && whole[0].phase == Phase::Failed && whole[0].head.status == 0 && sunk.head.status != 0) {
            // A skipped body's framing and coding do not matter: the status decided, and the head
            // that a read would have failed on is kept.
            FUZZ_CHECK(sunk.phase == Phase::Done);
            FUZZ_CHECK(whole[0].failure == HttpFailure::malformed || whole[0].failure == HttpFailure::encoded);
        } else {
            FUZZ_CHECK(sameHead(sunk.head, whole[0].head));
        }
        if (plan.skip && sunk.head.status != 0)
            FUZZ_CHECK(sunk.phase == Phase::Done && sunk.body.isEmpty());
    }
}

// The verdicts of a judge fed these pieces, as a complete body and as one cut at the bound.
std::pair<WebFingerprint, WebFingerprint> judged(const QList<QByteArrayView>& pieces)
{
    PageJudge judge;
    for (const QByteArrayView piece : pieces)
        judge.feed(piece);
    return {judge.finish(false), judge.finish(true)};
}

// However the bytes of a page come, the judge gives the verdict of the whole.
void checkJudge(QByteArrayView page, QByteArrayView pattern)
{
    const std::pair verdicts{judgePage(page, false), judgePage(page, true)};
    FUZZ_CHECK(judged(fuzz::cut(page, pattern)) == verdicts);
    FUZZ_CHECK(judged(fuzz::singleBytes(page)) == verdicts);
    for (const WebFingerprint& verdict : {verdicts.first, verdicts.second})
        FUZZ_CHECK(verdict.brandMatch || !verdict.pbxSkinMatch);
    // Invalid or unfinished text is never taken for the maker's page.
    if (verdicts.first.brandMatch) {
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        [[maybe_unused]] const QString text = strict.decode(page);
        FUZZ_CHECK(!strict.hasError());
    }
}

// A well-formed response around a known body. Every byte past the bound is 0xFF, which the judge
// takes for invalid text: a reader that hands on even one byte too many changes the verdict.
void checkFramed(uint8_t mode, QByteArrayView payload, QByteArrayView pattern, qint64 maxBody)
{
    enum Framing { Length, Chunked, UntilClose };
    const auto framing = Framing(mode / 2 % 3);
    const bool interim = mode & 8;
    const bool lowerCase = mode & 16;
    const QByteArray eol = mode & 32 ? "\n" : "\r\n";

    QByteArray body = "Yeastar " + payload.toByteArray();
    for (qsizetype i = maxBody; i < body.size(); ++i)
        body[i] = char(0xFF);

    QByteArray response;
    if (interim)
        response += "HTTP/1.1 100 Continue" + eol + eol;
    response += "HTTP/1.1 200 OK" + eol + "Server: test" + eol;
    switch (framing) {
    case Length:
        response += (lowerCase ? "content-length: " : "Content-Length: ") + QByteArray::number(body.size()) + eol + eol;
        response += body;
        break;
    case Chunked: {
        response += (lowerCase ? "transfer-encoding: chunked" : "Transfer-Encoding: chunked") + eol + eol;
        qsizetype at = 0;
        for (qsizetype i = 0; at < body.size(); ++i) {
            const uint8_t b = pattern.isEmpty() ? 0 : uint8_t(pattern[i % pattern.size()]);
            const qsizetype length = std::min<qsizetype>(b % 64 + 1, body.size() - at);
            QByteArray size = QByteArray::number(length, 16);
            response += (b & 64 ? size.toUpper() : size) + (b & 128 ? ";name=value" : "") + "\r\n";
            response += body.sliced(at, length) + "\r\n";
            at += length;
        }
        response += "0\r\n\r\n";
        break;
    }
    case UntilClose:
        response += "Connection: close" + eol + eol + body;
        break;
    }

    const QList<QByteArrayView> pieces = fuzz::cut(response, pattern);
    const Outcome cut = read(pieces, maxBody, OverBound::truncate);
    FUZZ_CHECK(cut.phase == Phase::Done);
    FUZZ_CHECK(cut.head.status == 200);
    FUZZ_CHECK(cut.head.contentLength == (framing == Length ? std::optional<qint64>(body.size()) : std::nullopt));
    if (body.size() > maxBody)
        FUZZ_CHECK(cut.truncated);
    if (body.size() < maxBody)
        FUZZ_CHECK(!cut.truncated);
    const QByteArrayView delivered = QByteArrayView(body).first(std::min<qint64>(body.size(), maxBody));
    FUZZ_CHECK(cut.body == delivered);
    FUZZ_CHECK(cut.verdict == judgePage(delivered, cut.truncated));

    const Outcome failing = read(pieces, maxBody, OverBound::fail);
    if (body.size() > maxBody) {
        FUZZ_CHECK(failedWith(failing, HttpFailure::bodyTooLarge));
        // A declared length over the bound fails before any of the body is handed on.
        if (framing == Length)
            FUZZ_CHECK(failing.body.isEmpty());
    } else {
        FUZZ_CHECK(failing.phase == Phase::Done);
        FUZZ_CHECK(failing.body == body);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    const int low = input.byte();
    const qint64 maxBody = 1 + (low | input.byte() << 8) % 2048;
    const QByteArrayView pattern = input.pattern();
    if (mode % 2 == 0)
        checkRaw(mode, input.rest(), pattern, maxBody);
    else
        checkFramed(mode, input.rest(), pattern, maxBody);
    // The judge runs its expressions once per piece: fed a 64 KiB head, which is there for the
    // reader, it would take most of the time.
    if (input.rest().size() <= 4096)
        checkJudge(input.rest(), pattern);
    return 0;
}
