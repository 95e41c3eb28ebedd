#pragma once

// How the installer's failures describe themselves: its own carry a text and read "Exception: {text}";
// those of the parts it uses (the HTTP client, the file system, the host channel) keep their own words.

#include "app/services/failure_kind.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorvane {

// A failure this service raises with a text; its description is "Exception: {text}".
class InstallException : public std::exception
{
public:
    // `output`: what the program that failed printed (capped), for the support report only.
    explicit InstallException(QString text, FailureKind kind = FailureKind::unknown, QString output = QString());
    const QString& text() const { return m_text; }
    FailureKind kind() const { return m_kind; }
    const QString& output() const { return m_output; }
    const char* what() const noexcept override;

private:
    QString m_text;
    FailureKind m_kind;
    QString m_output;
    QByteArray m_what;
};

// A failure of something the service uses (the HTTP client, the file system, the host channel).
// Its description is that part's own, passed on unchanged.
class ForeignFailure : public std::exception
{
public:
    explicit ForeignFailure(QString description, FailureKind kind = FailureKind::unknown);
    const QString& description() const { return m_description; }
    FailureKind kind() const { return m_kind; }
    const char* what() const noexcept override;

private:
    QString m_description;
    FailureKind m_kind;
    QByteArray m_what;
};

// The file system's own words for an errno value.
QString systemErrorText(int error);

// The description an error event carries.
QString describeFailure(const std::exception_ptr& failure);
// What the failing program printed, when the failure says.
QString failureOutput(const std::exception_ptr& failure);

} // namespace quorvane
