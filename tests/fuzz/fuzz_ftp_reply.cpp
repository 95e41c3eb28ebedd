// FTP reply framing: the same bytes give the same replies however the network cuts them.
//
// Input: one byte for the reply size limit, a cutting pattern, then the bytes of the control
// connection.

#include "app/services/ftp_reply_framer.h"

#include "fuzz_support.h"

#include <QStringDecoder>

using quorvane::detail::FtpReplyAssembler;
using Reply = FtpReplyAssembler::Reply;

namespace {

struct Run {
    QList<Reply> replies;
    bool overflowed = false;
    // How many replies were handed out before the first overflow.
    qsizetype beforeOverflow = 0;
    QString partial;
};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

void checkReply(const Reply& reply)
{
    FUZZ_CHECK(reply.code.size() == 3 && isAsciiDigit(reply.code[0]) && isAsciiDigit(reply.code[1]) &&
               isAsciiDigit(reply.code[2]));
    FUZZ_CHECK(reply.text.endsWith(QLatin1String("\r\n")));
    FUZZ_CHECK(!reply.text.contains(QChar(u'\0')));
    // The closing line is the reply's code and a space.
    const QStringView lines = QStringView(reply.text).chopped(2);
    const qsizetype lastBreak = lines.lastIndexOf(QLatin1String("\r\n"));
    const QStringView closing = lastBreak < 0 ? lines : lines.sliced(lastBreak + 2);
    FUZZ_CHECK(closing.startsWith(reply.code) && closing.size() >= 4 && closing[3] == u' ');
    // A multi-line reply is closed by its own code: the first line that looks like the start of
    // a reply ("ddd-" or "ddd ") has the same code as the closing one.
    for (const QStringView line : lines.tokenize(QLatin1String("\r\n"))) {
        if (line.size() >= 4 && isAsciiDigit(line[0]) && isAsciiDigit(line[1]) && isAsciiDigit(line[2]) &&
            (line[3] == u'-' || line[3] == u' ')) {
            FUZZ_CHECK(line.first(3) == reply.code);
            break;
        }
    }
}

Run feedPieces(const QList<QByteArrayView>& pieces, qint64 limit)
{
    FtpReplyAssembler assembler(limit);
    Run run;
    for (const QByteArrayView piece : pieces) {
        bool overflow = false;
        const QList<Reply> replies = assembler.feed(piece, &overflow);
        for (const Reply& reply : replies)
            checkReply(reply);
        run.replies += replies;
        // Within one call the complete replies are taken before the size is checked.
        if (overflow && !run.overflowed) {
            run.overflowed = true;
            run.beforeOverflow = run.replies.size();
        }
        FUZZ_CHECK(assembler.partial().size() <= limit);
        FUZZ_CHECK(!overflow || assembler.partial().isEmpty());
    }
    run.partial = assembler.partial();
    if (!run.overflowed)
        run.beforeOverflow = run.replies.size();
    return run;
}

bool startsWith(const QList<Reply>& list, const QList<Reply>& head)
{
    return list.size() >= head.size() && std::equal(head.begin(), head.end(), list.begin());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    // Small limits, so that short inputs overflow too.
    const qint64 limit = 16 + 16 * qint64(input.byte());
    const QByteArrayView pattern = input.pattern();
    const QByteArrayView bytes = input.rest();

    const Run whole = feedPieces({bytes}, limit);
    const Run split = feedPieces(fuzz::cut(bytes, pattern), limit);
    const Run dripped = feedPieces(fuzz::singleBytes(bytes), limit);

    if (!dripped.overflowed) {
        // The buffer was checked after every byte and never went past the limit, so no coarser
        // cut overflows either, and every cut must give the same replies and the same rest.
        FUZZ_CHECK(!whole.overflowed && !split.overflowed);
        FUZZ_CHECK(split.replies == whole.replies && dripped.replies == whole.replies);
        FUZZ_CHECK(split.partial == whole.partial && dripped.partial == whole.partial);
        // Nothing is lost or made up: the replies and the rest are the decoded stream less NULs.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        QString stream = decoder.decode(bytes);
        stream.remove(QChar(u'\0'));
        QString joined;
        for (const Reply& reply : whole.replies)
            joined += reply.text;
        FUZZ_CHECK(joined + whole.partial == stream);
    } else {
        // After an overflow the framer starts afresh wherever that happened to be, so only the
        // replies completed before the first overflow byte are common to every cut.
        const QList<Reply> common = dripped.replies.first(dripped.beforeOverflow);
        FUZZ_CHECK(startsWith(whole.replies, common) && startsWith(split.replies, common));
    }
    return 0;
}
