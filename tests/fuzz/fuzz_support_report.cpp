// The redaction of a support report: answers from FTP servers, the backend and the VPN program go
// through it before they reach the clipboard or the log.
//
// Input: one byte for where the secret goes into the text, one byte for the form it takes there
// (bit 0: some characters percent-encoded, chosen by the bits of the byte's upper half in turn;
// bit 1: in capitals), one length byte and the secret, then the text. The secret keeps only its
// letters and digits, as codes, tokens and keys are written. A secret shorter than 4 characters is
// hidden only where it stands whole, so only longer ones are looked for.

#include "app/utils/support_report.h"

#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t where = input.byte();
    const uint8_t form = input.byte();
    QString secret;
    for (const char c : input.field())
        if (QChar::fromLatin1(c).isLetterOrNumber() && uchar(c) < 0x80)
            secret += QLatin1Char(c);
    const QString rest = QString::fromUtf8(input.rest());
    const qsizetype at = rest.size() * where / 256;
    QString written = (form & 2) ? secret.toUpper() : secret;
    if (form & 1) {
        QString encoded;
        for (qsizetype i = 0; i < written.size(); ++i) {
            const bool encode = (form >> (4 + i % 4)) & 1;
            encoded += encode ? QStringLiteral("%%1").arg(written.at(i).unicode(), 2, 16, QLatin1Char('0')).toUpper()
                              : QString(written.at(i));
        }
        written = encoded;
    }
    const QString text = rest.left(at) + written + rest.mid(at);

    SupportSecrets secrets;
    secrets.add(secret);
    QString shown = secrets.redact(text);
    // The marks themselves may spell a short secret; what counts is what is left around them.
    shown.replace(hiddenValue, QStringLiteral("\uffff"));
    if (secret.size() >= 4)
        FUZZ_CHECK(!shown.contains(written));

    SupportReport report;
    report.errors = {text};
    report.answers = {rest};
    for (const QString& line : report.lines(secrets)) {
        for (const QChar c : line) {
            FUZZ_CHECK(c.category() != QChar::Other_Control);
            FUZZ_CHECK(c != QChar(0x2028) && c != QChar(0x2029));
        }
    }
    return 0;
}
