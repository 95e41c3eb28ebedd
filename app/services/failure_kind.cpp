/*
 * Sorts failures from three sources, the HTTP client, exceptions and the FTP login test, into
 * FailureKind, and shortens a failure's text for display. The overload for exceptions passes an
 * HttpError on to the one for HttpFailure. The FTP overload has just the message to go by, so it
 * depends on the wording testFtpLogin gives it.
 */
#include "app/services/failure_kind.h"

#include "app/services/ftp_login_test.h"
#include "app/services/http_client.h"
#include "app/services/install_errors.h"

#include <QRegularExpression>

namespace quorvane {

FailureKind failureKind(HttpFailure failure)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points out a
    // new HttpFailure. Until it is listed it ends as unknown.
    switch (failure) {
    case HttpFailure::connect:
        return FailureKind::downloadUnreachable;
    case HttpFailure::tls:
        return FailureKind::downloadCertificate;
    case HttpFailure::timeout:
    case HttpFailure::idle:
    case HttpFailure::tooSlow:
    case HttpFailure::closedBeforeAnswer:
    case HttpFailure::closedEarly:
        return FailureKind::downloadStalled;
    case HttpFailure::malformed:
    case HttpFailure::headTooLarge:
    case HttpFailure::encoded:
    case HttpFailure::bodyTooLarge:
        return FailureKind::downloadServer;
    case HttpFailure::sink:
        return FailureKind::diskWrite;
    case HttpFailure::invalidRequest:
    case HttpFailure::cancelled:
        break;
    }
    return FailureKind::unknown;
}

FailureKind failureKind(const std::exception_ptr& failure)
{
    if (!failure)
        return FailureKind::unknown;
    // Rethrowing is how the type inside an exception_ptr is found; the last handler keeps foreign
    // types from leaving this function.
    try {
        std::rethrow_exception(failure);
    } catch (const InstallException& e) {
        return e.kind();
    } catch (const ForeignFailure& e) {
        return e.kind();
    } catch (const HttpError& e) {
        return failureKind(e.kind());
    } catch (...) {
    }
    return FailureKind::unknown;
}

FailureKind failureKind(const FtpLoginTestResult& result)
{
    if (result.ok)
        return FailureKind::unknown;
    // testFtpLogin puts this prefix before connection errors; the two texts must stay the same.
    if (result.message.startsWith(QLatin1String("connect: ")))
        return FailureKind::ftpUnreachable;
    // A reply of the server begins with its three-digit code.
    static const QRegularExpression reply(QStringLiteral("^([0-9]{3})[ -]"));
    const QRegularExpressionMatch code = reply.match(result.message);
    if (!code.hasMatch())
        return FailureKind::ftpNoAnswer;
    const QStringView number = code.capturedView(1);
    // 530 "Not logged in", and 430 "Invalid username or password" of RFC 2577's servers.
    if (number == u"530" || number == u"430")
        return FailureKind::ftpLoginRefused;
    if (number == u"421")
        return FailureKind::ftpBusy;
    return FailureKind::ftpNoAnswer;
}

QString personText(const QString& description)
{
    QString text = description;
    // 11 is the length of "Exception: " with its space.
    if (text.startsWith(QLatin1String("Exception: ")))
        text.remove(0, 11);
    // A path of two names or more, after a space, a parenthesis or a quote, or at the start.
    static const QRegularExpression path(QStringLiteral("(^|[\\s(\"'\u2018\u201c])(/[^\\s/\"'()\u2019\u201d]+)+"));
    QString shown;
    qsizetype from = 0;
    QRegularExpressionMatchIterator matches = path.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Group 1 is the character before the path; it stays in the text. "open /var/tmp/a.pkg
        // failed" becomes "open a.pkg failed", while "/tmp" has one slash and is left alone.
        const QStringView whole = match.capturedView(0).mid(match.capturedLength(1));
        if (whole.count(u'/') < 2)
            continue;
        shown += QStringView(text).mid(from, match.capturedEnd(1) - from);
        shown += whole.mid(whole.lastIndexOf(u'/') + 1);
        from = match.capturedEnd(0);
    }
    shown += QStringView(text).mid(from);
    return shown;
}

} // namespace quorvane
