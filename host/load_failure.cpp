#include "host/load_failure.h"

#include "build_settings.h"
#include "toolkit/support_log.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

#include <cstdio>

namespace quorvane {

HostLanguage hostLanguage(const QStringList& preferredLanguages)
{
    for (const QString& tag : preferredLanguages) {
        const QLocale::Language language = QLocale(tag).language();
        if (language == QLocale::Greek)
            return HostLanguage::Greek;
        if (language == QLocale::English)
            return HostLanguage::English;
    }
    return HostLanguage::English;
}

LoadFailureTexts loadFailureTexts(HostLanguage language, const QString& library, const QString& reason,
                                  const QString& logPath)
{
    const QString version = QString::fromUtf8(build::version);
    const QDateTime now = QDateTime::currentDateTime();
    const QString time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    const QString system = QSysInfo::prettyProductName() + QStringLiteral("; ") + QSysInfo::currentCpuArchitecture();
    const QString nativeLibrary = QDir::toNativeSeparators(library);
    LoadFailureTexts texts;
    if (language == HostLanguage::Greek) {
        texts.title = QStringLiteral("Το Quorvane δεν μπορεί να ανοίξει");
        texts.message = QStringLiteral(
            "Λείπει ή έχει χαλάσει ένα μέρος της εφαρμογής. Κατεβάστε ξανά το Quorvane και αντικαταστήστε "
            "το αντίγραφο στον φάκελο Εφαρμογές. Αν το πρόβλημα παραμένει, στείλτε στην υποστήριξη το αρχείο "
            "καταγραφής.");
        texts.details = QStringLiteral("Αιτία: %1").arg(reason);
        if (!logPath.isEmpty())
            texts.details += QStringLiteral("\n\nΑρχείο καταγραφής: %1").arg(QDir::toNativeSeparators(logPath));
        texts.button = QStringLiteral("Κλείσιμο");
        texts.logLines = {QStringLiteral("Quorvane %1, %2, %3").arg(version, time, system),
                          QStringLiteral("Η βιβλιοθήκη της εφαρμογής δεν φορτώθηκε: %1").arg(nativeLibrary),
                          QStringLiteral("Αιτία: %1").arg(reason)};
    } else {
        texts.title = QStringLiteral("Quorvane cannot open");
        texts.message = QStringLiteral(
            "Part of the app is missing or damaged. Download Quorvane again and replace the copy in your "
            "Applications folder. If the problem remains, send the log file to support.");
        texts.details = QStringLiteral("Reason: %1").arg(reason);
        if (!logPath.isEmpty())
            texts.details += QStringLiteral("\n\nLog file: %1").arg(QDir::toNativeSeparators(logPath));
        texts.button = QStringLiteral("Close");
        texts.logLines = {QStringLiteral("Quorvane %1, %2, %3").arg(version, time, system),
                          QStringLiteral("The application library could not be loaded: %1").arg(nativeLibrary),
                          QStringLiteral("Reason: %1").arg(reason)};
    }
    return texts;
}

void reportAppLoadFailure(const QString& library, const QString& reason, HostLanguage language,
                          const QString& logFolder, QWidget* parent)
{
    const QString line = QStringLiteral("Quorvane: cannot load the application library %1: %2\n")
                             .arg(QDir::toNativeSeparators(library), reason);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    const toolkit::SupportLog log(logFolder);
    LoadFailureTexts texts = loadFailureTexts(language, library, reason, QString());
    // The box names the log only when the entry is in it.
    if (!logFolder.isEmpty() && log.append(texts.logLines))
        texts = loadFailureTexts(language, library, reason, log.filePath());

    QMessageBox box(QMessageBox::Critical, texts.title, texts.message, QMessageBox::NoButton, parent);
    box.setInformativeText(texts.details);
    // dyld's reason is long and holds paths: the person may copy it for support.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* close = box.addButton(texts.button, QMessageBox::AcceptRole);
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    close->setAccessibleName(texts.button);
    box.setAccessibleName(texts.title);
    box.exec();
}

} // namespace quorvane
