// The redaction of a support report: answers from FTP servers, the backend and the VPN program go
// through it before they reach the clipboard or the log.
//
// Input: one byte for where the secret goes into the text, one length byte and the secret, then
// the text. The secret keeps only its letters and digits, as codes, tokens and keys are written.

#include "app/utils/support_report.h"

#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t where = input.byte();
    QString secret;
    for (const char c : input.field())
        if (QChar::fromLatin1(c).isLetterOrNumber() && uchar(c) < 0x80)
            secret += QLatin1Char(c);
    const QString rest = QString::fromUtf8(input.rest());
    const qsizetype at = rest.size() * where / 256;
    const QString text = rest.left(at) + secret + rest.mid(at);

    SupportSecrets secrets;
    secrets.add(secret);
    QString shown = secrets.redact(text);
    // The marks themselves may spell a short secret; what counts is what is left around them.
    shown.replace(hiddenValue, QStringLiteral("\uffff"));
    if (!secret.isEmpty())
        FUZZ_CHECK(!shown.contains(secret));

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
