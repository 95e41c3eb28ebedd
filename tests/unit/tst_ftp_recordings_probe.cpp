#include "app/services/ftp_recordings_probe.h"

#include "peers/fake_ftp_server.h"
#include "peers/splitting_proxy.h"
#include "peers/vsftpd_fixture.h"
#include "skip_support.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <utility>

using namespace quorvane;
using namespace ftptest;
using namespace std::chrono_literals;

namespace quorvane {
QString describe(const AutoRecordsProbeResult& result)
{
    return QStringLiteral("{path=%1, dayCount=%2, model=%3}")
        .arg(result.path.value_or(QStringLiteral("<none>")))
        .arg(result.dayCount)
        .arg(result.model.value_or(QStringLiteral("<none>")));
}
char* toString(const AutoRecordsProbeResult& result)
{
    return QTest::toString(describe(result));
}
} // namespace quorvane

namespace {

using Setup = std::function<void(FakeFtpServer&, FtpOptions&)>;

FtpOptions quickOptions()
{
    FtpOptions options;
    options.connectTimeout = 1s;
    options.replyTimeout = 500ms;
    options.trailingReplyWait = 100ms;
    options.listIdleTimeout = 200ms;
    return options;
}

AutoRecordsProbeResult found(const QString& path, int dayCount, const QString& model)
{
    return {path, dayCount, model};
}

const QString sFolder = QStringLiteral("ftp_media/mmc/autorecords");
const QString pFolder = QStringLiteral("ysdisk/ftp_media/local/autorecords");

const QByteArray unixListing = "total 12\r\n"
                               "drwxr-xr-x    2 0        0            4096 Mar 01 09:00 20240301\r\n"
                               "drwxr-xr-x    2 0        0            4096 Mar 02 09:00 20240302\r\n"
                               "-rw-r--r--    1 0        0             512 Mar 02 09:00 index.txt\r\n"
                               "lrwxrwxrwx    1 0        0               8 Mar 02 09:00 latest -> 20240302\r\n";

const QByteArray dosListing = "03-01-24  09:00AM       <DIR>          20240301\r\n"
                              "03-02-24  09:00AM       <DIR>          20240302\r\n"
                              "03-03-24  09:00AM       <DIR>          20240303\r\n"
                              "03-03-24  09:00AM                  512 index.txt\r\n";

// Collects the probe's diagnostic lines while it lives.
class DiagnosticLines
{
public:
    DiagnosticLines()
    {
        s_lines = &m_lines;
        QLoggingCategory::setFilterRules(QStringLiteral("quorvane.ftp.probe.debug=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (qstrcmp(context.category, "quorvane.ftp.probe") == 0)
                *s_lines << text;
        });
    }
    ~DiagnosticLines()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_lines = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Heap bytes in use: what the probe keeps, not what the allocator has yet to give back (AddressSanitizer
// holds freed blocks in quarantine, so resident memory says little there).
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

qint64 heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(ftptest::ListStyle)

class TestFtpRecordingsProbe final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void directoryLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("directory");

        QTest::newRow("unix directory") << QStringLiteral("drwxr-xr-x 2 0 0 4096 Mar 01 09:00 20240301") << true;
        QTest::newRow("unix directory, indented, CR")
            << QStringLiteral("  drwxr-xr-x 2 0 0 4096 Mar 01 09:00 20240301\r") << true;
        QTest::newRow("unix file") << QStringLiteral("-rw-r--r-- 1 0 0 512 Mar 02 09:00 index.txt") << false;
        QTest::newRow("symbolic link") << QStringLiteral("lrwxrwxrwx 1 0 0 8 Mar 02 09:00 latest -> 20240302") << false;
        QTest::newRow("summary") << QStringLiteral("total 12") << false;
        QTest::newRow("dos directory") << QStringLiteral("03-01-24  09:00AM       <DIR>          20240301") << true;
        QTest::newRow("dos file") << QStringLiteral("03-03-24  09:00AM                  512 index.txt") << false;
        QTest::newRow("upper-case D is no type letter") << QStringLiteral("Dr-x 1 0 0 1 Mar 02 09:00 x") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("white space only") << QStringLiteral(" \t\r") << false;
    }

    void directoryLines()
    {
        QFETCH(const QString, line);
        QFETCH(const bool, directory);
        QCOMPARE(detail::isDirectoryListLine(line), directory);
    }

    // Counting as the bytes arrive gives what splitting the whole text at LF would, however the
    // bytes are cut.
    void countingReader_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<int>("expected");

        const QByteArray longName(10000, 'x');
        QTest::newRow("unix") << unixListing << 2;
        QTest::newRow("dos") << dosListing << 3;
        QTest::newRow("last line without LF") << QByteArray("drwx a\ndrwx b") << 2;
        QTest::newRow("empty and blank lines") << QByteArray("\n\r\n \t\n") << 0;
        QTest::newRow("indented by non-ASCII white space") << QByteArray("\xc2\xa0\xe3\x80\x80"
                                                                         "drwx a\n\xe3\x80\x80-rw- b\n")
                                                           << 1;
        QTest::newRow("malformed bytes") << QByteArray("\xff"
                                                       "drwx a\nd\xc3\n\xc3\n")
                                         << 1;
        QTest::newRow("line longer than the cap, judged on its start")
            << QByteArray("drwx " + longName + "\n-rw- " + longName + "\n") << 1;
        QTest::newRow("<DIR> across the cap") << QByteArray(QByteArray(60, 'x') + "<DIR> y\n") << 1;
        QTest::newRow("<DIR> far past the cap") << QByteArray("03-01-24 " + longName + " <DIR> x\n") << 1;
    }

    void countingReader()
    {
        QFETCH(const QByteArray, listing);
        QFETCH(const int, expected);

        int byLines = 0;
        for (const QString& line : QString::fromUtf8(listing).split(u'\n'))
            byLines += detail::isDirectoryListLine(line) ? 1 : 0;
        QCOMPARE(byLines, expected);

        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), listing.size()}) {
            detail::DirectoryLineCounter counter(64);
            for (qsizetype at = 0; at < listing.size(); at += piece)
                counter.feed(QByteArrayView(listing).sliced(at, std::min(piece, listing.size() - at)));
            QVERIFY2(counter.finish() == expected, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
        }
    }

    // 16 MiB of two-byte lines: counted with little memory and without holding up the event loop.
    void hugeListingOfShortLines()
    {
        FakeFtpServer server;
        server.setTree({QStringLiteral("ftp_media/local/autorecords")});
        constexpr qint64 bytes = 16 << 20;
        server.setRepeatedListing("d\n", bytes);
        QVERIFY(server.listen());

        const qint64 before = heapBytesInUse();
        qint64 peak = before;
        // How long the event loop was held between two ticks, in this thread's own CPU time: what the
        // handlers took, whatever else the machine ran meanwhile.
        const auto threadCpuUs = [] {
            timespec now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        };
        qint64 longestHeldUs = 0;
        qint64 lastTick = threadCpuUs();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = threadCpuUs();
            longestHeldUs = std::max(longestHeldUs, now - std::exchange(lastTick, now));
            peak = std::max(peak, heapBytesInUse());
        });
        ticker.start(5);
        lastTick = threadCpuUs();
        const auto result = finish(probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("support"),
                                                          QStringLiteral("secret"), quickOptions()),
                                   60000);
        ticker.stop();
        QVERIFY(result);
        QCOMPARE(*result, found(QStringLiteral("ftp_media/local/autorecords"), int(bytes / 2), QStringLiteral("S")));
        qInfo("heap in use grew by %lld KiB at most; event loop held at most %lld us", (peak - before) / 1024,
              longestHeldUs);
        QVERIFY2(peak - before < (32 << 20), qPrintable(QString::number(peak - before)));
#if !defined(__SANITIZE_ADDRESS__)
        // A debug build; the release figures are far lower. The fake server's writes share the loop.
        QVERIFY2(longestHeldUs < 50000, qPrintable(QString::number(longestHeldUs)));
#endif
    }

    void pasvReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("port");

        QTest::newRow("usual") << QStringLiteral("227 Entering Passive Mode (192,168,1,10,195,80).\r\n") << true
                               << QStringLiteral("192.168.1.10") << qint64(50000);
        QTest::newRow("numbers kept as written")
            << QStringLiteral("227 =(010,000,000,001,0,21)") << true << QStringLiteral("010.000.000.001") << qint64(21);
        QTest::newRow("first match wins")
            << QStringLiteral("227 (1,2,3,4,0,1) (5,6,7,8,0,2)") << true << QStringLiteral("1.2.3.4") << qint64(1);
        QTest::newRow("port beyond the TCP range")
            << QStringLiteral("227 (1,2,3,4,300,0)") << true << QStringLiteral("1.2.3.4") << qint64(76800);
        QTest::newRow("absurdly long number") << QStringLiteral("227 (1,2,3,4,99999999999999999999999,0)") << true
                                              << QStringLiteral("1.2.3.4") << qint64(-1);
        QTest::newRow("no parentheses") << QStringLiteral("227 Entering Passive Mode 127,0,0,1,4,1") << false
                                        << QString() << qint64(-1);
        QTest::newRow("five numbers") << QStringLiteral("227 (127,0,0,1,4)") << false << QString() << qint64(-1);
        QTest::newRow("spaces inside") << QStringLiteral("227 (127, 0, 0, 1, 4, 1)") << false << QString()
                                       << qint64(-1);
    }

    void pasvReply()
    {
        QFETCH(const QString, reply);
        QFETCH(const bool, parsed);
        QFETCH(const QString, address);
        QFETCH(const qint64, port);

        const auto pasv = detail::parsePasvReply(reply);
        QCOMPARE(pasv.has_value(), parsed);
        if (pasv) {
            QCOMPARE(pasv->address, address);
            QCOMPARE(pasv->port, port);
        }
    }

    // Every candidate fails at its last folder, so the CWDs show the whole table in its order,
    // one new connection and login per candidate.
    void candidatesInOrder()
    {
        FakeFtpServer server;
        server.setTree({QStringLiteral("ftp_media/local"), QStringLiteral("ftp_media/mmc"), QStringLiteral("local"),
                        QStringLiteral("mmc"), QStringLiteral("ysdisk/ftp_media/local"),
                        QStringLiteral("ysdisk/ftp_media/mmc")});
        QVERIFY(server.listen());

        const auto result = finish(probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("support"),
                                                          QStringLiteral("secret"), quickOptions()));
        QVERIFY(result);
        QCOMPARE(*result, AutoRecordsProbeResult::notFound);
        QTRY_COMPARE(server.openConnections(), 0);

        QStringList tried;
        for (int session = 0; session < server.sessionCount(); ++session) {
            const QList<QByteArray> commands = server.commands(session);
            QCOMPARE(commands.mid(0, 2), (QList<QByteArray>{"USER support", "PASS secret"}));
            QCOMPARE(commands.last(), QByteArray("QUIT"));
            QStringList folders;
            for (const QByteArray& command : commands)
                if (command.startsWith("CWD "))
                    folders << QString::fromUtf8(command.mid(4));
            tried << folders.join(u'/');
        }
        QStringList table;
        for (const auto& candidate : detail::autoRecordsCandidates())
            table << candidate.path();
        QCOMPARE(tried, table);
        QCOMPARE(table, (QStringList{QStringLiteral("ftp_media/local/autorecords"), sFolder,
                                     QStringLiteral("local/autorecords"), QStringLiteral("mmc/autorecords"), pFolder,
                                     QStringLiteral("ysdisk/ftp_media/mmc/autorecords")}));
    }

    void probe_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<AutoRecordsProbeResult>("expected");
        QTest::addColumn<int>("sessions");

        // clang-format off
        QTest::newRow("S-Series: second candidate, unix listing")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
               })
            << found(sFolder, 2, QStringLiteral("S")) << 2;
        QTest::newRow("P-Series: fifth candidate, DOS listing")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({pFolder});
                   server.setListing(dosListing);
               })
            << found(pFolder, 3, QStringLiteral("P")) << 5;
        QTest::newRow("P-Series on mmc: sixth candidate")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({QStringLiteral("ysdisk/ftp_media/mmc/autorecords")});
                   server.setListing(unixListing);
               })
            << found(QStringLiteral("ysdisk/ftp_media/mmc/autorecords"), 2, QStringLiteral("P")) << 6;
        QTest::newRow("found folder without day folders")
            << Setup([](FakeFtpServer& server, FtpOptions&) { server.setTree({sFolder}); })
            << found(sFolder, 0, QStringLiteral("S")) << 2;
        QTest::newRow("LIST refused with 425")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
                   server.on("LIST", say("425 Can't open data connection.\r\n"));
               })
            << found(sFolder, 0, QStringLiteral("S")) << 2;
        QTest::newRow("LIST refused with 450")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
                   server.on("LIST", say("450 Requested file action not taken.\r\n"));
               })
            << found(sFolder, 0, QStringLiteral("S")) << 2;
        QTest::newRow("150 and 226 in one chunk")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing, ListStyle::OneChunk);
               })
            << found(sFolder, 2, QStringLiteral("S")) << 2;
        QTest::newRow("listing that is not UTF-8")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing("drwxr-xr-x 2 0 0 4096 Mar 01 09:00 Aufnahmen-\xe4\xf6\xfc\r\n"
                                     "-rw-r--r-- 1 0 0 12 Mar 01 09:00 \xff\xfe.wav\r\n"
                                     "drwxr-xr-x 2 0 0 4096 Mar 02 09:00 \xc3\r\n");
               })
            << found(sFolder, 2, QStringLiteral("S")) << 2;
        // The data listener is only on the control connection's address: following the reply's
        // address would find nothing there and lose the folder.
        QTest::newRow("PASV naming another address")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
                   server.setPasvAddress("127,0,0,3");
               })
            << found(sFolder, 2, QStringLiteral("S")) << 2;
        QTest::newRow("PASV without numbers")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.on("PASV", say("227 Entering Passive Mode.\r\n"));
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("PASV port beyond the TCP range")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.on("PASV", say("227 Entering Passive Mode (127,0,0,1,300,21).\r\n"));
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("data connection that never closes")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing, ListStyle::KeepOpen);
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("listing over the size limit")
            << Setup([](FakeFtpServer& server, FtpOptions& options) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
                   options.maxListBytes = unixListing.size() - 1;
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("listing exactly at the size limit")
            << Setup([](FakeFtpServer& server, FtpOptions& options) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
                   options.maxListBytes = unixListing.size();
               })
            << found(sFolder, 2, QStringLiteral("S")) << 2;
        QTest::newRow("wrong password")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setPassword("other");
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("greeting that is not 220")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setGreeting({Step{"421 Too many connections\r\n"}, hangUp()});
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("silent server")
            << Setup([](FakeFtpServer& server, FtpOptions& options) {
                   server.setTree({sFolder});
                   server.setGreeting({});
                   options.replyTimeout = 50ms;
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("hang-up after CWD")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.on("CWD", {hangUp()});
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("250- reply closed by a 550 line is not entered")
            << Setup([](FakeFtpServer& server, FtpOptions& options) {
                   server.setTree({sFolder});
                   server.on("CWD", say("250-yes\r\n550 no such dir\r\n"));
                   options.replyTimeout = 50ms;
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("replies split after their codes")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({QStringLiteral("ftp_media/local/autorecords")});
                   server.setListing(unixListing);
                   server.setGreeting({Step{"220 "}, after(20, "Ready\r\n")});
                   server.on("PASS", {Step{"230 Logged"}, after(20, " in\r\n")});
               })
            << found(QStringLiteral("ftp_media/local/autorecords"), 2, QStringLiteral("S")) << 1;
        QTest::newRow("listing dripped until the total limit")
            << Setup([](FakeFtpServer& server, FtpOptions& options) {
                   server.setTree({sFolder});
                   server.setListing(unixListing.repeated(5), ListStyle::Drip, 20);
                   options.listIdleTimeout = 200ms;
                   options.listTotalTimeout = 300ms;
               })
            << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("probe deadline ends a server that stalls every candidate")
            << Setup([](FakeFtpServer& server, FtpOptions& options) {
                   server.setTree({sFolder});
                   server.setGreeting({});
                   options.replyTimeout = 30s;
                   options.probeTimeout = 300ms;
               })
            << AutoRecordsProbeResult::notFound << 1;
        QTest::newRow("230 to USER")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.setTree({sFolder});
                   server.setListing(unixListing);
                   server.on("USER", say("230 No password needed\r\n"));
               })
            << found(sFolder, 2, QStringLiteral("S")) << 2;
        // clang-format on
    }

    void probe()
    {
        QFETCH(const Setup, setup);
        QFETCH(const AutoRecordsProbeResult, expected);
        QFETCH(const int, sessions);

        FakeFtpServer server;
        FtpOptions options = quickOptions();
        setup(server, options);
        QVERIFY(server.listen());

        const auto result = finish(probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("support"),
                                                          QStringLiteral("secret"), options));
        QVERIFY(result);
        QCOMPARE(*result, expected);
        QCOMPARE(server.sessionCount(), sessions);
        // Every control and data connection is closed, by the client where the server did not.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void unreachableServer()
    {
        FullBacklogListener listener;
        QVERIFY(listener.port() != 0);
        QTRY_VERIFY(listener.isFull());
        FtpOptions options = quickOptions();
        options.connectTimeout = 50ms;

        QElapsedTimer clock;
        clock.start();
        const auto result =
            finish(probeAutoRecordsFolder(QStringLiteral("127.0.0.1"), listener.port(), QStringLiteral("support"),
                                          QStringLiteral("secret"), options));
        QVERIFY(result);
        QCOMPARE(*result, AutoRecordsProbeResult::notFound);
        QVERIFY(clock.elapsed() >= 6 * 50 && clock.elapsed() < 5000);
    }

    // The closing reply of the listing is awaited for the trailing time, and its absence is no
    // failure.
    void trailingReply_data()
    {
        QTest::addColumn<ListStyle>("style");
        QTest::addColumn<int>("closingReplyPauseMs");
        QTest::addColumn<int>("trailingWaitMs");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        QTest::newRow("226 already came with the 150: the wait runs out")
            << ListStyle::OneChunk << 0 << 400 << 400 << 3000;
        QTest::newRow("226 after the data: the wait ends with it") << ListStyle::Normal << 100 << 5000 << 100 << 3000;
    }

    void trailingReply()
    {
        QFETCH(const ListStyle, style);
        QFETCH(const int, closingReplyPauseMs);
        QFETCH(const int, trailingWaitMs);
        QFETCH(const int, minMs);
        QFETCH(const int, maxMs);

        FakeFtpServer server;
        server.setTree({QStringLiteral("ftp_media/local/autorecords")});
        server.setListing(unixListing, style, closingReplyPauseMs);
        QVERIFY(server.listen());
        FtpOptions options = quickOptions();
        options.trailingReplyWait = std::chrono::milliseconds(trailingWaitMs);

        QElapsedTimer clock;
        clock.start();
        const auto result = finish(probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("support"),
                                                          QStringLiteral("secret"), options));
        QVERIFY(result);
        QCOMPARE(*result, found(QStringLiteral("ftp_media/local/autorecords"), 2, QStringLiteral("S")));
        QVERIFY2(clock.elapsed() >= minMs && clock.elapsed() < maxMs, qPrintable(QString::number(clock.elapsed())));
    }

    void diagnosticLines()
    {
#ifdef QT_NO_DEBUG
        QSKIP("release builds compile the diagnostic lines out");
#endif
        QVERIFY(!lcFtpProbe().isDebugEnabled());
        const QString password = QStringLiteral("hunter2");

        FakeFtpServer server;
        server.setTree({sFolder});
        server.setListing(unixListing, ListStyle::Normal, 50);
        server.setPassword(password.toUtf8());
        QVERIFY(server.listen());
        QStringList lines;
        {
            const DiagnosticLines diagnostics;
            QVERIFY(finish(probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("support"), password,
                                                  quickOptions())));
            lines = diagnostics.lines();
        }

        const QString first = QStringLiteral("ftp_media/local/autorecords: ");
        const QString second = sFolder + QStringLiteral(": ");
        const QString changed = QStringLiteral("250 Directory successfully changed.");
        QCOMPARE(lines, (QStringList{
                            first + QStringLiteral("connect banner = 220 Fake FTP ready"),
                            first + QStringLiteral("login = true"),
                            first + QStringLiteral("CWD ftp_media -> ") + changed,
                            first + QStringLiteral("CWD local -> 550 Failed to change directory."),
                            second + QStringLiteral("connect banner = 220 Fake FTP ready"),
                            second + QStringLiteral("login = true"),
                            second + QStringLiteral("CWD ftp_media -> ") + changed,
                            second + QStringLiteral("CWD mmc -> ") + changed,
                            second + QStringLiteral("CWD autorecords -> ") + changed,
                            QStringLiteral("LIST -> 150 Here comes the directory listing."),
                            QStringLiteral("LIST trailing -> 226 Directory send OK."),
                            QStringLiteral("LIST body:\n") + QString::fromUtf8(unixListing),
                            second + QStringLiteral("FOUND, dayCount = 2, model = S"),
                        }));
        QVERIFY(!lcFtpProbe().isDebugEnabled());
    }

    void diagnosticLinesOfFailures_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("line");

        // clang-format off
        QTest::newRow("PASV without numbers")
            << Setup([](FakeFtpServer& server, FtpOptions&) {
                   server.on("PASV", say("227 Entering Passive Mode.\r\n"));
               })
            << sFolder + QStringLiteral(": exception PASV parse failed: 227 Entering Passive Mode.\r\n");
        QTest::newRow("login refused")
            << Setup([](FakeFtpServer& server, FtpOptions&) { server.setPassword("other"); })
            << sFolder + QStringLiteral(": login = false");
        QTest::newRow("closing reply missing")
            << Setup([](FakeFtpServer& server, FtpOptions&) { server.setListing(unixListing, ListStyle::OneChunk); })
            << QStringLiteral("LIST trailing response not received (ignored): no reply within 100 ms");
        QTest::newRow("listing never ends")
            << Setup([](FakeFtpServer& server, FtpOptions&) { server.setListing(unixListing, ListStyle::KeepOpen); })
            << sFolder + QStringLiteral(": exception no listing data for 200 ms");
        // clang-format on
    }

    void diagnosticLinesOfFailures()
    {
#ifdef QT_NO_DEBUG
        QSKIP("release builds compile the diagnostic lines out");
#endif
        QFETCH(const Setup, setup);
        QFETCH(const QString, line);
        const QString password = QStringLiteral("hunter2");

        FakeFtpServer server;
        FtpOptions options = quickOptions();
        server.setTree({sFolder});
        server.setListing(unixListing);
        server.setPassword(password.toUtf8());
        setup(server, options);
        QVERIFY(server.listen());
        QStringList lines;
        {
            const DiagnosticLines diagnostics;
            QVERIFY(finish(
                probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("support"), password, options)));
            lines = diagnostics.lines();
        }
        QVERIFY2(lines.contains(line), qPrintable(lines.join(u'\n')));
        for (const QString& each : std::as_const(lines))
            QVERIFY2(!each.contains(password), qPrintable(each));
    }

    void realServer_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("splitReplies");
        QTest::addColumn<AutoRecordsProbeResult>("expected");
        QTest::addColumn<int>("failedLogins");

        const QStringList sTree{sFolder + QStringLiteral("/20240301"), sFolder + QStringLiteral("/20240302"),
                                sFolder + QStringLiteral("/20240303")};
        const QStringList pTree{pFolder + QStringLiteral("/20240301"), pFolder + QStringLiteral("/20240302")};
        const QStringList sFiles{sFolder + QStringLiteral("/readme.txt")};
        const QStringList pFiles{pFolder + QStringLiteral("/readme.txt")};

        QTest::newRow("S-Series tree") << sTree << sFiles << VsftpdFixture::password() << false
                                       << found(sFolder, 3, QStringLiteral("S")) << 0;
        QTest::newRow("P-Series tree") << pTree << pFiles << VsftpdFixture::password() << false
                                       << found(pFolder, 2, QStringLiteral("P")) << 0;
        QTest::newRow("wrong password") << pTree << QStringList{} << QStringLiteral("wrong") << false
                                        << AutoRecordsProbeResult::notFound << 6;
        QTest::newRow("P-Series tree, replies in single bytes")
            << pTree << pFiles << VsftpdFixture::password() << true << found(pFolder, 2, QStringLiteral("P")) << 0;
    }

    void realServer()
    {
        QFETCH(const QStringList, folders);
        QFETCH(const QStringList, files);
        QFETCH(const QString, password);
        QFETCH(const bool, splitReplies);
        QFETCH(const AutoRecordsProbeResult, expected);
        QFETCH(const int, failedLogins);

        VsftpdFixture vsftpd;
        if (const QString why = vsftpd.start(folders, files); !why.isEmpty()) {
            if (vsftpd.lacksRootOrPackages())
                QUORVANE_SKIP(why);
            QFAIL(qPrintable(why + u'\n' + vsftpd.log()));
        }
        SplittingProxy proxy(vsftpd.host(), vsftpd.port());
        QVERIFY(proxy.listen());
        const int port = splitReplies ? proxy.port() : vsftpd.port();

        const auto result =
            finish(probeAutoRecordsFolder(vsftpd.host(), port, VsftpdFixture::user(), password, quickOptions()));
        QVERIFY(result);
        QVERIFY2(*result == expected, qPrintable(describe(*result) + u'\n' + vsftpd.log()));
        QTRY_COMPARE(vsftpd.failedLogins(), failedLogins);
        QCOMPARE(proxy.bytesSplit() > 100, splitReplies);
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestFtpRecordingsProbe)
#include "tst_ftp_recordings_probe.moc"
