// The HTTP client's request writer: whatever it is handed, it either refuses or writes one
// request whose head a server reads the way we meant, followed by exactly the body.
//
// Input: a mode byte, then fields of one length byte each: the method, the URL text, and a name
// and a value for each of the (mode % 5) headers; the rest is the body. Bits 5 and 6 of the mode
// choose how the URL is read: tolerant, strict, or (as a redirect's Location is) strict and
// resolved against the URL it came from.

#include "app/services/http_client.h"

#include "fuzz_support.h"

using quorvane::HttpField;
using quorvane::HttpRequest;
using quorvane::writeHttpRequest;

namespace {

bool isUnsafe(char c)
{
    return uchar(c) <= 0x20 || uchar(c) >= 0x7f;
}

QByteArrayView fieldName(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArrayView() : line.first(colon);
}

void check(const HttpRequest& request)
{
    const quorvane::HttpRequestBytes written = writeHttpRequest(request);
    if (!written.error.isEmpty()) {
        FUZZ_CHECK(written.bytes.isEmpty());
        return;
    }
    const QByteArray& bytes = written.bytes;

    // "METHOD SP target SP HTTP/1.1 CRLF", the target an origin form of visible ASCII.
    FUZZ_CHECK(bytes.startsWith(QByteArray(request.method + ' ')));
    const qsizetype targetAt = request.method.size() + 1;
    const qsizetype targetEnd = bytes.indexOf(' ', targetAt);
    FUZZ_CHECK(targetEnd > targetAt);
    const QByteArrayView target = QByteArrayView(bytes).sliced(targetAt, targetEnd - targetAt);
    FUZZ_CHECK(target.startsWith('/'));
    FUZZ_CHECK(std::none_of(target.begin(), target.end(), isUnsafe));
    FUZZ_CHECK(QByteArrayView(bytes).sliced(targetEnd).startsWith(" HTTP/1.1\r\n"));

    // The head ends at the first empty line; every line in it ends with CRLF and holds no other
    // CR or LF, nor a NUL.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    FUZZ_CHECK(headEnd > 0);
    const QByteArrayView head = QByteArrayView(bytes).first(headEnd + 2);
    FUZZ_CHECK(!head.contains('\0'));
    QList<QByteArrayView> lines;
    for (qsizetype at = 0; at < head.size();) {
        const qsizetype end = head.indexOf("\r\n", at);
        const QByteArrayView line = head.sliced(at, end - at);
        FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
        lines.append(line);
        at = end + 2;
    }

    int hosts = 0;
    QList<QByteArrayView> lengths;
    for (const QByteArrayView line : std::as_const(lines).sliced(1)) {
        const QByteArrayView name = fieldName(line);
        hosts += name.compare("host", Qt::CaseInsensitive) == 0;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            lengths.append(line.sliced(name.size() + 1).trimmed());
        FUZZ_CHECK(name.compare("transfer-encoding", Qt::CaseInsensitive) != 0);
    }
    FUZZ_CHECK(hosts == 1);
    FUZZ_CHECK(lengths.size() <= 1);
    const bool sendsLength = !lengths.isEmpty();
    FUZZ_CHECK(lines.size() == 1 + 3 + request.headers.size() + (sendsLength ? 1 : 0));
    // The caller's headers as given, in order, after Host and User-Agent.
    for (qsizetype i = 0; i < request.headers.size(); ++i) {
        const HttpField& field = request.headers[i];
        FUZZ_CHECK(lines[3 + i] == QByteArray(field.first + ": " + field.second));
    }

    // Exactly the body follows, framed by its length whenever there is one to frame.
    FUZZ_CHECK(QByteArrayView(bytes).sliced(headEnd + 4) == request.body);
    FUZZ_CHECK(sendsLength || request.body.isEmpty());
    if (sendsLength)
        FUZZ_CHECK(lengths.first() == QByteArray::number(request.body.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    HttpRequest request;
    request.method = input.field().toByteArray();
    const QString urlText = QString::fromUtf8(input.field());
    switch (mode >> 5 & 3) {
    case 0:
        request.url = QUrl(urlText, QUrl::TolerantMode);
        break;
    case 1:
        request.url = QUrl(urlText, QUrl::StrictMode);
        break;
    default:
        request.url = QUrl(QStringLiteral("https://downloads.example.test/pkg/latest?os=mac"))
                          .resolved(QUrl(urlText, QUrl::StrictMode));
        break;
    }
    for (int i = 0; i < mode % 5; ++i) {
        QByteArray name = input.field().toByteArray();
        request.headers.append({name, input.field().toByteArray()});
    }
    request.body = input.rest().toByteArray();
    check(request);
    return 0;
}
