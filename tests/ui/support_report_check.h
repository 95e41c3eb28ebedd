#pragma once

// "Copy details" as a person uses it: press the button, read the clipboard; and what a report
// copied from a screen must hold, and never hold.

#include "build_settings.h"
#include "toolkit/snack_bar.h"
#include "ui_support.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>

namespace testsupport {

// Presses the one visible "Copy details" and gives what landed on the clipboard.
inline QString copiedDetails(QWidget* root)
{
    auto* button = visible<QAbstractButton>(root, QStringLiteral("copyDetails"));
    if (!button)
        return QStringLiteral("<no visible Copy details button>");
    QGuiApplication::clipboard()->setText(QStringLiteral("<nothing copied>"));
    QTest::mouseClick(button, Qt::LeftButton);
    return QGuiApplication::clipboard()->text();
}

// The support log in that folder, as a support person would receive it.
inline QString supportLog(const QString& folder)
{
    QFile file(folder + QStringLiteral("/Quorvane.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<no log>");
}

// Empty when the report names the step and this build's version, holds every expected text, and
// none of the secrets in any letter case.
inline QStringList reportProblems(const QString& copied, const QString& step, const QStringList& expected,
                                  const QStringList& secrets)
{
    QStringList problems;
    QStringList needed{QStringLiteral("\nStep: ") + step + u'\n',
                       QStringLiteral("\nVersion: ") + QString::fromUtf8(quorvane::build::version) + u'\n'};
    needed << expected;
    for (const QString& text : std::as_const(needed))
        if (!copied.contains(text))
            problems << QStringLiteral("missing: ") + text;
    for (const QString& secret : secrets)
        if (copied.contains(secret, Qt::CaseInsensitive))
            problems << QStringLiteral("holds the secret ") + secret;
    if (!problems.isEmpty())
        problems << QStringLiteral("--- copied:\n") + copied;
    return problems;
}

// Presses the one visible "Copy details" as a person does. Empty when the snack bar says
// `confirmation` and is still there a moment later, the clipboard holds a report as reportProblems
// wants it, and the support log in `logFolder` is that same report; otherwise what is wrong.
inline QStringList copyDetailsProblems(TestRoot* root, const QString& logFolder, const QString& confirmation,
                                       const QString& step, const QStringList& expected, const QStringList& secrets)
{
    const QString logged = supportLog(logFolder);
    QElapsedTimer clock;
    clock.start();
    const QString copied = copiedDetails(root);
    QStringList problems = reportProblems(copied, step, expected, secrets);
    const toolkit::SnackBar* snack = root->navigator()->snackBar();
    if (snack->text() != confirmation)
        problems << QStringLiteral("the snack bar says '%1', not '%2'").arg(snack->text(), confirmation);
    // A message meant to be read stays longer than a few turns of the event loop.
    QTest::qWait(100);
    if (snack->text() != confirmation && clock.elapsed() < 1000)
        problems << QStringLiteral("the snack bar went away after %1 ms").arg(clock.elapsed());
    if (logged != copied + u'\n')
        problems << QStringLiteral("--- the support log holds another report:\n") + logged;
    return problems;
}

} // namespace testsupport
