/*
 * Builds the exceptions for failed backend calls and turns them into text, either a diagnostic
 * form or a sentence for the user. callFailureText sorts a caught failure by its type and passes
 * an ApiException on to apiExceptionMessage, which picks the English or the Greek sentence. The
 * two sentence functions and nameOf switch over the same ApiErrorType values, so a new value needs
 * a case in all three.
 */
#include "app/utils/api_error_text.h"

// Only the set's locale name is read; the header is free of widgets, so appcore stays so too.
#include "app/l10n/app_localizations.h"

namespace quorvane {

namespace {

QString nameOf(ApiErrorType type)
{
    switch (type) {
    case ApiErrorType::network:
        return QStringLiteral("network");
    case ApiErrorType::conflict:
        return QStringLiteral("conflict");
    case ApiErrorType::invalidCode:
        return QStringLiteral("invalidCode");
    case ApiErrorType::actionTokenInvalid:
        return QStringLiteral("actionTokenInvalid");
    case ApiErrorType::httpError:
        return QStringLiteral("httpError");
    case ApiErrorType::invalidResponse:
        return QStringLiteral("invalidResponse");
    }
    // Reached by a value outside the enumerators: ApiErrorType(9) gives "9", and so
    // "ApiErrorType.9" in toString.
    return QString::number(int(type));
}

QString englishSentence(const ApiException& error)
{
    // An absent message becomes empty text, so the sentence ends after its colon rather than
    // showing "null" as toString does.
    const QString message = error.message().value_or(QString());
    switch (error.type()) {
    case ApiErrorType::network:
        return QStringLiteral("Could not connect to ") + error.baseUrl().value_or(QString()) + QStringLiteral(": ") +
               message;
    // This sentence and the next two are fixed: a message carried by the exception is not shown.
    case ApiErrorType::conflict:
        return QStringLiteral("Deadlock: the backend could not find a unique username.");
    case ApiErrorType::invalidCode:
        return QStringLiteral("Incorrect or expired code. Please try again.");
    case ApiErrorType::actionTokenInvalid:
        return QStringLiteral("Your session has expired. Please close and reopen the app to try again.");
    case ApiErrorType::httpError:
        return QStringLiteral("Provisioning failed (HTTP ") + QString::number(error.statusCode().value_or(0)) +
               QStringLiteral("): ") + message;
    case ApiErrorType::invalidResponse:
        return QStringLiteral("Invalid backend response: ") + message;
    }
    return error.toString();
}

QString greekSentence(const ApiException& error)
{
    const QString message = error.message().value_or(QString());
    switch (error.type()) {
    case ApiErrorType::network:
        return QStringLiteral("Δεν ήταν δυνατή η σύνδεση με το ") + error.baseUrl().value_or(QString()) +
               QStringLiteral(": ") + message;
    case ApiErrorType::conflict:
        return QStringLiteral("Αδιέξοδο: το backend δεν μπόρεσε να βρει μοναδικό όνομα χρήστη.");
    case ApiErrorType::invalidCode:
        return QStringLiteral("Λανθασμένος ή ληγμένος κωδικός. Δοκιμάστε ξανά.");
    case ApiErrorType::actionTokenInvalid:
        return QStringLiteral("Η συνεδρία σας έληξε. Κλείστε και ξανανοίξτε την εφαρμογή για να δοκιμάσετε ξανά.");
    case ApiErrorType::httpError:
        return QStringLiteral("Το provisioning απέτυχε (HTTP ") + QString::number(error.statusCode().value_or(0)) +
               QStringLiteral("): ") + message;
    case ApiErrorType::invalidResponse:
        return QStringLiteral("Μη έγκυρη απάντηση backend: ") + message;
    }
    return error.toString();
}

} // namespace

QString toString(ApiErrorType type)
{
    return QStringLiteral("ApiErrorType.") + nameOf(type);
}

// m_what is made by calling toString() on the object still under construction. That works because
// members are initialised in the order of their declaration and m_what is declared last; moved
// above the others, it would read members that do not exist yet.
ApiException::ApiException(ApiErrorType type, std::optional<QString> message, std::optional<int> statusCode,
                           std::optional<QString> baseUrl)
    : m_type(type), m_message(std::move(message)), m_statusCode(statusCode), m_baseUrl(std::move(baseUrl)),
      m_what(toString().toStdString())
{
}

ApiException ApiException::network(QString message, QString baseUrl)
{
    return ApiException(ApiErrorType::network, std::move(message), std::nullopt, std::move(baseUrl));
}

ApiException ApiException::httpError(int statusCode, QString body)
{
    // The response body travels as the message, so the user's sentence shows it after the status
    // code.
    return ApiException(ApiErrorType::httpError, std::move(body), statusCode);
}

ApiException ApiException::invalidResponse(QString message)
{
    return ApiException(ApiErrorType::invalidResponse, std::move(message));
}

QString ApiException::toString() const
{
    const QString null = QStringLiteral("null");
    // Inside the class a plain toString finds the member, which takes no argument, hence the
    // qualified call. The base URL is not part of this text.
    return QStringLiteral("ApiException(") + quorvane::toString(m_type) + QStringLiteral(", ") +
           (m_statusCode ? QString::number(*m_statusCode) : null) + QStringLiteral(", ") + m_message.value_or(null) +
           QStringLiteral(")");
}

QString apiExceptionMessage(const AppLocalizations& texts, const ApiException& error)
{
    return apiExceptionMessage(texts.localeName(), error);
}

QString apiExceptionMessage(QStringView localeName, const ApiException& error)
{
    // The match is exact, so a name such as "en_US" gets the Greek sentence.
    return localeName == u"en" ? englishSentence(error) : greekSentence(error);
}

QString callFailureText(const AppLocalizations& texts, const std::exception_ptr& failure)
{
    // Rethrowing brings back the type behind the pointer, which must not be null. ApiException
    // derives from std::exception, so its handler has to come first.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& error) {
        return apiExceptionMessage(texts, error);
    } catch (const std::exception& error) {
        return texts.unexpectedError(QString::fromUtf8(error.what()));
    } catch (...) {
        return texts.unexpectedError(texts.unknownError());
    }
}

} // namespace quorvane
