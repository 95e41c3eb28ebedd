// The recordings probe's readers of server text: the PASV reply, and the directory lines of a
// listing counted as its bytes arrive.
//
// Input: one byte for the counter's line cap, a cutting pattern, then the listing, which is also
// read as a PASV reply.

#include "app/services/ftp_recordings_probe.h"

#include "fuzz_support.h"

#include <array>

using namespace quorvane::detail;

namespace {

bool isAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void checkPasv(const QString& reply)
{
    const std::optional<PasvReply> parsed = parsePasvReply(reply);
    if (!parsed)
        return;
    const QList<QStringView> numbers = QStringView(parsed->address).split(u'.');
    FUZZ_CHECK(numbers.size() == 4 && std::all_of(numbers.begin(), numbers.end(), isAsciiDigits));
    QString written = parsed->address;
    written.replace(u'.', u',');
    FUZZ_CHECK(reply.contains(u'(' + written + u','));
    // -1, or two numbers below 2^40 put together: no overflow on the way.
    FUZZ_CHECK(parsed->port >= -1 && parsed->port < (qint64(1) << 49));
}

// Numbers the fuzzer chose, behind and before text that cannot start a match, are read exactly.
void checkPasvAmid(QString noise, const std::array<uint16_t, 6>& n)
{
    noise.remove(u'(');
    const QString reply = noise + u'(' + QString::number(n[0]) + u',' + QString::number(n[1]) + u',' +
                          QString::number(n[2]) + u',' + QString::number(n[3]) + u',' + QString::number(n[4]) + u',' +
                          QString::number(n[5]) + u')' + noise;
    const std::optional<PasvReply> parsed = parsePasvReply(reply);
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(parsed->address == QString::number(n[0]) + u'.' + QString::number(n[1]) + u'.' +
                                      QString::number(n[2]) + u'.' + QString::number(n[3]));
    FUZZ_CHECK(parsed->port == qint64(n[4]) * 256 + n[5]);
}

int count(const QList<QByteArrayView>& pieces, qsizetype cap)
{
    DirectoryLineCounter counter(cap);
    for (const QByteArrayView piece : pieces)
        counter.feed(piece);
    return counter.finish();
}

QList<QByteArrayView> linesOf(QByteArrayView listing)
{
    QList<QByteArrayView> lines;
    for (qsizetype lf; (lf = listing.indexOf('\n')) >= 0; listing = listing.sliced(lf + 1))
        lines.append(listing.first(lf));
    lines.append(listing);
    return lines;
}

// What the counter promises of one line: a line that fits the cap is judged as text; a longer
// one on its first cap bytes, and it counts whenever "<DIR>" is anywhere in it.
bool promisedDirectory(QByteArrayView line, qsizetype cap)
{
    if (line.size() <= cap)
        return isDirectoryListLine(QString::fromUtf8(line));
    return line.indexOf("<DIR>") >= 0 || isDirectoryListLine(QString::fromUtf8(line.first(cap)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const qsizetype cap = 1 + input.byte() % 32;
    const QByteArrayView pattern = input.pattern();
    const QByteArrayView listing = input.rest();

    const QList<QByteArrayView> lines = linesOf(listing);
    int expected = 0;
    bool allFit = true;
    for (const QByteArrayView line : lines) {
        expected += promisedDirectory(line, cap) ? 1 : 0;
        allFit = allFit && line.size() <= cap;
    }
    FUZZ_CHECK(count({listing}, cap) == expected);
    FUZZ_CHECK(count(fuzz::cut(listing, pattern), cap) == expected);
    FUZZ_CHECK(count(fuzz::singleBytes(listing), cap) == expected);
    if (allFit) {
        // The listing as one text split at LF, as it was read before it was streamed.
        const QString text = QString::fromUtf8(listing);
        const QStringList textLines = text.split(u'\n');
        FUZZ_CHECK(std::count_if(textLines.begin(), textLines.end(), isDirectoryListLine) == expected);
    }

    const QString reply = QString::fromUtf8(listing);
    checkPasv(reply);
    std::array<uint16_t, 6> numbers{};
    for (qsizetype i = 0; i < qsizetype(numbers.size()) && 2 * i + 1 < listing.size(); ++i)
        numbers[size_t(i)] = uint16_t(uint8_t(listing[2 * i]) | uint8_t(listing[2 * i + 1]) << 8);
    checkPasvAmid(reply.left(64), numbers);
    return 0;
}
