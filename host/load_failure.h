#pragma once

// What the program does when App cannot be loaded: App holds every screen and every translated
// text, so the program carries the few words of this one message itself.

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvane {

enum class HostLanguage { English, Greek };

// The first of the system's languages that the app speaks (the rule App follows); English otherwise.
HostLanguage hostLanguage(const QStringList& preferredLanguages);

struct LoadFailureTexts {
    QString title;
    QString message;
    QString details; // the reason and where the log is
    QString button;
    QStringList logLines;
};

LoadFailureTexts loadFailureTexts(HostLanguage language, const QString& library, const QString& reason,
                                  const QString& logPath);

// One line on standard error, an entry in the support log of `logFolder` (none when it is empty),
// then a modal message box with the reason until the person closes it. Opened from Finder the
// program has no terminal, and a Dock icon that bounces and goes says nothing.
void reportAppLoadFailure(const QString& library, const QString& reason, HostLanguage language,
                          const QString& logFolder, QWidget* parent = nullptr);

} // namespace quorvane
