// Wall time of the FTP login test and of the recordings probe of a P-Series tree on a local
// vsftpd, with the product's time limits. The probe's time is split into network round trips and
// the designed wait for the listing's closing reply, using the probe's own diagnostic lines as
// time stamps and a second series with that wait set to zero.

#include "app/services/ftp_login_test.h"
#include "app/services/ftp_recordings_probe.h"
#include "peers/vsftpd_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

struct Stamp {
    double ms;
    QString line;
};

QElapsedTimer g_clock;
QList<Stamp> g_stamps;

void collect(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (qstrcmp(context.category, "quorvane.ftp.probe") == 0)
        g_stamps << Stamp{g_clock.nsecsElapsed() / 1e6, text};
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

QString summary(const QList<double>& values)
{
    return QStringLiteral("median %1 ms (min %2, max %3, %4 runs)")
        .arg(median(values), 0, 'f', 1)
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 1)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', 1)
        .arg(values.size());
}

void print(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

double stampOf(const QString& prefix)
{
    for (const Stamp& stamp : std::as_const(g_stamps))
        if (stamp.line.startsWith(prefix))
            return stamp.ms;
    return -1;
}

QCoro::Task<void> run(const ftptest::VsftpdFixture* vsftpd, int rounds)
{
    const QString host = vsftpd->host();
    const int port = vsftpd->port();
    const QString user = ftptest::VsftpdFixture::user();
    const QString password = ftptest::VsftpdFixture::password();

    QList<double> login;
    for (int i = 0; i < rounds; ++i) {
        g_clock.restart();
        const FtpLoginTestResult result = co_await testFtpLogin(host, port, user, password);
        login << g_clock.nsecsElapsed() / 1e6;
        if (!result.ok)
            print(QStringLiteral("login test failed: ") + result.message);
    }
    print(QStringLiteral("login test (USER, PASS, QUIT): ") + summary(login));

    QList<double> total;
    QList<double> trailing;
    QList<Stamp> timeline;
    int missed = 0;
    AutoRecordsProbeResult last;
    for (int i = 0; i < rounds; ++i) {
        g_stamps.clear();
        g_clock.restart();
        last = co_await probeAutoRecordsFolder(host, port, user, password);
        total << g_clock.nsecsElapsed() / 1e6;
        // From the LIST reply to the end of the trailing wait; the listing itself takes well under
        // a millisecond on loopback.
        const double listed = stampOf(QStringLiteral("LIST -> "));
        const double ended = stampOf(QStringLiteral("LIST trailing"));
        if (listed >= 0 && ended >= 0)
            trailing << ended - listed;
        if (stampOf(QStringLiteral("LIST trailing response not received")) >= 0)
            ++missed;
        timeline = g_stamps;
    }
    print(QStringLiteral("probe result: path=%1 dayCount=%2 model=%3")
              .arg(last.path.value_or(QStringLiteral("<none>")))
              .arg(last.dayCount)
              .arg(last.model.value_or(QStringLiteral("<none>"))));
    print(QStringLiteral("probe, product time limits: ") + summary(total));
    if (!trailing.isEmpty()) {
        QList<double> network;
        for (qsizetype i = 0; i < total.size(); ++i)
            network << total[i] - trailing[i];
        print(QStringLiteral("  network round trips: ") + summary(network));
        print(QStringLiteral("  trailing reply wait: ") + summary(trailing));
        print(QStringLiteral("  runs whose closing reply came before the wait, which then ran its full time: %1 of %2")
                  .arg(missed)
                  .arg(total.size()));
        print(QStringLiteral("  timeline of the last run (ms since start):"));
        for (const Stamp& stamp : std::as_const(timeline))
            print(QStringLiteral("    %1  %2").arg(stamp.ms, 8, 'f', 1).arg(stamp.line.section(u'\n', 0, 0)));
    }

    FtpOptions noTrailingWait;
    noTrailingWait.trailingReplyWait = 0ms;
    QList<double> quick;
    for (int i = 0; i < rounds; ++i) {
        g_clock.restart();
        co_await probeAutoRecordsFolder(host, port, user, password, noTrailingWait);
        quick << g_clock.nsecsElapsed() / 1e6;
    }
    print(QStringLiteral("probe, trailing reply wait 0 ms: ") + summary(quick));
    // The same probe without the designed wait is the floor the network and the server set.
    print(QStringLiteral("ratio: probe %1 ms against %2 ms without the trailing reply wait = %3")
              .arg(median(total), 0, 'f', 1)
              .arg(median(quick), 0, 'f', 1)
              .arg(median(total) / median(quick), 0, 'f', 2));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    // A P-Series tree: the probe fails candidates 1 to 4 at their first folder and finds the fifth.
    const QString folder = QStringLiteral("ysdisk/ftp_media/local/autorecords");
    QStringList folders;
    for (int day = 1; day <= 30; ++day)
        folders << folder + QStringLiteral("/202403%1").arg(day, 2, 10, QLatin1Char('0'));
    ftptest::VsftpdFixture vsftpd(QStringLiteral("127.0.0.31"));
    if (const QString why = vsftpd.start(folders, {folder + QStringLiteral("/index.txt")}); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run vsftpd: %s\n", qPrintable(why));
        return 1;
    }
    print(QStringLiteral("vsftpd on %1:%2, P-Series tree with %3 day folders and one file")
              .arg(vsftpd.host())
              .arg(vsftpd.port())
              .arg(folders.size()));

    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.ftp.probe.debug=true"));
    qInstallMessageHandler(collect);
    QTimer::singleShot(0, &app, [&] { run(&vsftpd, rounds).then([&app] { app.quit(); }); });
    return app.exec();
}
