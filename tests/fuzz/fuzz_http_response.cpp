// The web fingerprint's HTTP/1.x response reader and page judge.
//
// Input: a mode byte, two bytes for the body bound, a cutting pattern, then the payload. In raw
// mode the payload is the response as a server sent it; otherwise it is a page body, sent in a
// well-formed response whose framing the mode byte chooses.

#include "app/services/web_fingerprint.h"

#include "fuzz_support.h"

#include <QStringDecoder>

using namespace quorvane::detail;
using Phase = HttpResponseReader::Phase;

namespace {

struct Outcome {
    Phase beforeEnd; // when the last byte has come
    Phase phase;     // once the connection has ended
    bool truncated;
    WebFingerprint verdict;
};

Outcome read(const QList<QByteArrayView>& pieces, qint64 maxBody)
{
    PageJudge judge;
    HttpResponseReader reader(maxBody, &judge);
    for (const QByteArrayView piece : pieces)
        reader.feed(piece);
    const Phase beforeEnd = reader.phase();
    reader.endOfInput();
    return {beforeEnd, reader.phase(), reader.truncated(), judge.finish(reader.truncated())};
}

// The verdicts of a judge fed these pieces, as a complete body and as one cut at the bound.
std::pair<WebFingerprint, WebFingerprint> judged(const QList<QByteArrayView>& pieces)
{
    PageJudge judge;
    for (const QByteArrayView piece : pieces)
        judge.feed(piece);
    return {judge.finish(false), judge.finish(true)};
}

void checkRaw(QByteArrayView response, QByteArrayView pattern, qint64 maxBody)
{
    const Outcome whole = read({response}, maxBody);
    const Outcome split = read(fuzz::cut(response, pattern), maxBody);
    FUZZ_CHECK(split.beforeEnd == whole.beforeEnd);
    FUZZ_CHECK(split.phase == whole.phase);
    FUZZ_CHECK(split.truncated == whole.truncated);
    FUZZ_CHECK(split.verdict == whole.verdict);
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

    const Outcome outcome = read(fuzz::cut(response, pattern), maxBody);
    FUZZ_CHECK(outcome.phase == Phase::Done);
    if (body.size() > maxBody)
        FUZZ_CHECK(outcome.truncated);
    if (body.size() < maxBody)
        FUZZ_CHECK(!outcome.truncated);
    const QByteArrayView delivered = QByteArrayView(body).first(std::min<qint64>(body.size(), maxBody));
    FUZZ_CHECK(outcome.verdict == judgePage(delivered, outcome.truncated));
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
        checkRaw(input.rest(), pattern, maxBody);
    else
        checkFramed(mode, input.rest(), pattern, maxBody);
    checkJudge(input.rest(), pattern);
    return 0;
}
