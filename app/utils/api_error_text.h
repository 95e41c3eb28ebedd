#pragma once

// The backend client's one failure type and the sentences the screens show for it.

#include <QString>
#include <QStringView>

#include <exception>
#include <optional>
#include <string>

namespace quorvane {

class AppLocalizations;

// The order is the values' index.
enum class ApiErrorType {
    network,
    conflict,
    invalidCode,
    actionTokenInvalid,
    httpError,
    invalidResponse,
};

// "ApiErrorType." and the value's name, e.g. "ApiErrorType.network".
QString toString(ApiErrorType type);

class ApiException final : public std::exception
{
public:
    explicit ApiException(ApiErrorType type, std::optional<QString> message = std::nullopt,
                          std::optional<int> statusCode = std::nullopt, std::optional<QString> baseUrl = std::nullopt);

    static ApiException network(QString message, QString baseUrl);
    static ApiException httpError(int statusCode, QString body);
    static ApiException invalidResponse(QString message);

    ApiErrorType type() const { return m_type; }
    const std::optional<QString>& message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<QString>& baseUrl() const { return m_baseUrl; }

    // "ApiException(ApiErrorType.httpError, 500, oops)"; absent values read "null".
    QString toString() const;
    // The text form in UTF-8.
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    ApiErrorType m_type;
    std::optional<QString> m_message;
    std::optional<int> m_statusCode;
    std::optional<QString> m_baseUrl;
    std::string m_what;
};

// The sentence for the user: English when the text set is the English one, Greek otherwise.
QString apiExceptionMessage(const AppLocalizations& texts, const ApiException& error);
// The same, chosen by the set's locale name ("en" or "el").
QString apiExceptionMessage(QStringView localeName, const ApiException& error);

// What a screen shows for a failed backend call: the backend sentence for an ApiException,
// "Unexpected error: …" with the failure's description for anything else.
QString callFailureText(const AppLocalizations& texts, const std::exception_ptr& failure);

} // namespace quorvane
