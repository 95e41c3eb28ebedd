#include "app/services/install_errors.h"

#include <cstring>

namespace quorvane {

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

InstallException::InstallException(QString text, FailureKind kind, QString output)
    : m_text(std::move(text)), m_kind(kind), m_output(std::move(output)), m_what(m_text.toUtf8())
{
}

const char* InstallException::what() const noexcept
{
    return m_what.constData();
}

ForeignFailure::ForeignFailure(QString description, FailureKind kind)
    : m_description(std::move(description)), m_kind(kind), m_what(m_description.toUtf8())
{
}

const char* ForeignFailure::what() const noexcept
{
    return m_what.constData();
}

QString describeFailure(const std::exception_ptr& failure)
{
    if (!failure)
        return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const InstallException& e) {
        return QStringLiteral("Exception: ") + e.text();
    } catch (const ForeignFailure& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString failureOutput(const std::exception_ptr& failure)
{
    if (!failure)
        return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const InstallException& e) {
        return e.output();
    } catch (...) {
        return QString();
    }
}

} // namespace quorvane
