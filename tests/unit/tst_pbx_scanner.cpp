/*
 * Runs a subnet scanner against fake devices on loopback addresses, from its small helpers up to
 * whole scans. Data-driven tests check the address list, the page judge, the port check, the
 * blocked-network rule and a single web fingerprint. The scan tests then open one port on many
 * 127.0.0.x addresses, start the scan with shortened limits and wait for its outcome. They compare
 * three things: the ordered log of callbacks, the findings as text, and the connections the fake
 * devices counted. Ports are picked at run time and put into the options or the scan call, so
 * listeners have to be up before a scan starts.
 */
#include "app/services/pbx_scanner.h"
#include "peers/fake_devices.h"
#include "peers/task_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <time.h>

using namespace quorvane;
using namespace std::chrono_literals;
using peers::FakeWebServer;
using peers::loopback;
using peers::WebBehaviour;

namespace {

const QString subnet = QStringLiteral("127.0.0.0/24");
const QString unreachable = QStringLiteral("127.255.255.255");

QString host(int lastOctet)
{
    return QStringLiteral("127.0.0.%1").arg(lastOctet);
}

// What the callbacks reported, in order: "n/total" for progress, "analyzing" for the end of the sweep.
struct Events {
    // The three members are shared pointers because the callbacks hold copies of them: a callback
    // stays valid after its Events object is gone, and it writes to the same lists that the test
    // reads.
    std::shared_ptr<QStringList> list = std::make_shared<QStringList>();
    // Milliseconds since construction for each progress call made before "analyzing". Entry 0
    // belongs to the first finished host, so a full sweep leaves 254 entries.
    std::shared_ptr<QList<qint64>> sweepTimes = std::make_shared<QList<qint64>>();
    std::shared_ptr<QElapsedTimer> clock = std::make_shared<QElapsedTimer>();

    // The clock starts here and not at the first callback, so an Events object has to be created
    // right before its scan: the batch test compares these times with the expected length of the
    // whole sweep.
    Events() { clock->start(); }

    std::function<void()> onAnalyzing() const
    {
        return [list = list] { list->append(QStringLiteral("analyzing")); };
    }
    std::function<void(int, int)> onProgress() const
    {
        return [list = list, times = sweepTimes, clock = clock](int done, int total) {
            // The same callback serves both phases. Once "analyzing" is in the log, later calls
            // are about candidates and must not add to the sweep times.
            if (!list->contains(QStringLiteral("analyzing")))
                times->append(clock->elapsed());
            list->append(QStringLiteral("%1/%2").arg(done).arg(total));
        };
    }
};

// Builds the full log of an undisturbed scan, to be compared entry by entry, so a missing,
// repeated or misplaced callback fails the test. With 40 candidates it has 254 + 1 + 41 = 296
// entries.
QStringList expectedEvents(int candidates)
{
    QStringList out;
    for (int n = 1; n <= 254; ++n)
        out.append(QStringLiteral("%1/254").arg(n));
    out.append(QStringLiteral("analyzing"));
    // Counts from 0, not 1, since the second phase reports once before any candidate is done. With
    // no candidates that leaves the single entry "0/0".
    for (int n = 0; n <= candidates; ++n)
        out.append(QStringLiteral("%1/%2").arg(n).arg(candidates));
    return out;
}

QString describe(const PbxScanResult& r)
{
    QString out = r.host;
    if (r.ftpOpen)
        out += QStringLiteral(" ftp");
    if (r.brandMatch)
        out += QStringLiteral(" brand");
    if (r.yeastarMac)
        out += QStringLiteral(" mac");
    if (r.pbxSkinMatch)
        out += QStringLiteral(" skin");
    return out;
}

// Keeps the order of the results, so comparing the list checks the scanner's sorting as well as
// its findings.
QStringList describe(const QList<PbxScanResult>& results)
{
    QStringList out;
    for (const PbxScanResult& r : results)
        out.append(describe(r));
    return out;
}

// Both ends are included: addresses(100, 131) gives 32 addresses, exactly one batch.
QList<QHostAddress> addresses(int from, int to)
{
    QList<QHostAddress> out;
    for (int i = from; i <= to; ++i)
        out.append(loopback(i));
    return out;
}

// With close left at true, the end of the connection can mark the end of the page. Rows that pass
// false need the client to find the end by other means, or to run into its time limit.
WebBehaviour respond(const QByteArray& response, bool close = true)
{
    return WebBehaviour{WebBehaviour::Kind::Respond, response, close, 0};
}

// Carries two marks: the title alone gives the brand, and the icon's file name gives the skin as
// well.
const QByteArray pbxPage =
    "<html><head><title>Yeastar P-Series</title><link rel=\"icon\" href=\"/yeastar.ico\"></head>";

} // namespace

// Test columns store their values by meta type, so types of our own are declared to Qt before
// addColumn and QFETCH use them. The macro belongs at global scope, hence its place after the
// closing of the namespace.
Q_DECLARE_METATYPE(peers::WebBehaviour)
Q_DECLARE_METATYPE(quorvane::detail::PortCheck)

class TestPbxScanner final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Stands in for the system's arp program: writes a shell script that prints the given text and
    // returns its path, or an empty path if the file cannot be opened. Calling it again with the
    // same name overwrites the earlier script.
    QString writeArp(const QString& name, const QByteArray& output)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The quoted 'EOF' keeps the shell from expanding anything in the text, so "$" or
        // backquotes would come out unchanged. The text must not hold a line that is just EOF,
        // which would end it early. Empty text prints one blank line.
        file.write("#!/bin/sh\ncat <<'EOF'\n" + output + "\nEOF\n");
        // Closing writes out buffered text, so the script is complete before a scan runs it.
        file.close();
        // Without the owner's execute bit the script could not be started as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Options for whole scans: short limits, an empty neighbour table and no web endpoints. With
    // these alone, a host can become a finding only through its open FTP port; tests that need
    // pages or MAC addresses set those fields afterwards.
    PbxScannerOptions quickOptions()
    {
        PbxScannerOptions options;
        // The batch test derives its bounds from this value (8 batches of 200 ms), so changing it
        // means changing the numbers there.
        options.tcpConnectTimeout = 200ms;
        options.httpTimeout = 400ms;
        options.webEndpoints = {};
        options.arpProgram = writeArp(QStringLiteral("arp-empty"), QByteArray());
        return options;
    }

private Q_SLOTS:
    // Qt runs this before the other tests and skips them if it fails. A missing directory or
    // certificate therefore shows up once, here, and not as many puzzling failures in the scan and
    // https tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(!peers::deviceCertificate().isNull() && !peers::deviceKey().isNull(), "fake device certificate");
    }

    // Most tests shorten the limits or replace the endpoints, so a changed default would pass them
    // unnoticed. This one pins the values themselves.
    void defaultsAreTheDesignValues()
    {
        const PbxScannerOptions options;
        QCOMPARE(options.tcpConnectTimeout, 400ms);
        QCOMPARE(options.atOnce, 300ms);
        QCOMPARE(options.httpTimeout, 800ms);
        QCOMPARE(options.batchWidth, 32);
        const QList<std::pair<QString, int>> endpoints{
            {QStringLiteral("http"), 80}, {QStringLiteral("https"), 8088}, {QStringLiteral("http"), 8088}};
        // Compares the order too, and the order matters: endpoints are tried from first to last,
        // and a host that has shown its brand is not asked further.
        QVERIFY(options.webEndpoints == endpoints);
        QCOMPARE(options.maxPageBytes, qint64(1 << 20));
        QCOMPARE(options.arpProgram, QStringLiteral("/usr/sbin/arp"));
    }

    void scanHosts_data()
    {
        QTest::addColumn<QString>("cidr");
        QTest::addColumn<QString>("first"); // empty: no hosts at all
        QTest::addColumn<QString>("last");
        QTest::newRow("a /24") << QStringLiteral("192.168.1.0/24") << QStringLiteral("192.168.1.1")
                               << QStringLiteral("192.168.1.254");
        QTest::newRow("a /16 is still one /24")
            << QStringLiteral("10.0.0.0/16") << QStringLiteral("10.0.0.1") << QStringLiteral("10.0.0.254");
        QTest::newRow("an address without a prefix")
            << QStringLiteral("10.0.0.7") << QStringLiteral("10.0.0.1") << QStringLiteral("10.0.0.254");
        QTest::newRow("three pieces") << QStringLiteral("10.0.0/24") << QString() << QString();
        QTest::newRow("five pieces") << QStringLiteral("10.0.0.0.0/24") << QString() << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("prefix only") << QStringLiteral("/24") << QString() << QString();
    }

    void scanHosts()
    {
        QFETCH(QString, cidr);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const QStringList hosts = detail::scanHosts(cidr);
        if (first.isEmpty()) {
            QVERIFY(hosts.isEmpty());
            return;
        }
        QCOMPARE(hosts.size(), 254);
        QCOMPARE(hosts.first(), first);
        QCOMPARE(hosts.last(), last);
        QCOMPARE(hosts.value(9), first.chopped(1) + QStringLiteral("10"));
    }

    void judgesPages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("brand");
        QTest::addColumn<bool>("skin");
        // The brand is a plain word in any letter case. The skin needs one of the more specific
        // marks, and each of those contains the brand, so there is no row with a skin but no
        // brand.
        QTest::newRow("brand only") << QByteArray("<title>YEASTAR Gateway</title>") << false << true << false;
        QTest::newRow("icon") << pbxPage << false << true << true;
        QTest::newRow("logo") << QByteArray("<img src=\"logo-yeastar.png\">") << false << true << true;
        QTest::newRow("product variable") << QByteArray("var PRODUCT = 'Yeastar';") << false << true << true;
        // In UTF-8, C2 A0 is the no-break space and E2 80 83 the em space. Both count as white
        // space around the equals sign, so a check for ASCII blanks alone would miss this skin.
        QTest::newRow("product with Unicode spaces")
            << QByteArray("product\xc2\xa0=\xe2\x80\x83'yeastar'") << false << true << true;
        // Only the single-quoted form counts as a skin mark; the word itself still gives the
        // brand.
        QTest::newRow("product in double quotes") << QByteArray("product = \"yeastar\"") << false << true << false;
        QTest::newRow("dot is literal") << QByteArray("yeastarXico") << false << true << false;
        // Case-insensitive as ECMAScript means it: a long s is no "s".
        QTest::newRow("long s in the icon name")
            << QByteArray("Yeastar <link href=yea\xc5\xbftar.ico>") << false << true << false;
        QTest::newRow("no brand") << QByteArray("<title>Router</title> yeast ar") << false << false << false;
        QTest::newRow("Greek text") << QByteArray("\xce\x9a\xce\xb1\xce\xbb\xcf\x8e\xcf\x82 Yeastar") << false << true
                                    << false;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfYeastar") << false << true << false;
        // The brand stands before the bad bytes and still does not count: one invalid sequence
        // anywhere voids the whole page. A judge must therefore not settle its verdict as soon as
        // it meets the word.
        QTest::newRow("invalid byte") << QByteArray("Yeastar \xff\xfe") << false << false << false;
        // C0 AF would spell "/" in two bytes where one is enough. UTF-8 forbids such forms, so a
        // decoder that only looks at the bit patterns of lead and continuation bytes would wrongly
        // accept it.
        QTest::newRow("overlong form") << QByteArray("Yeastar \xc0\xaf") << false << false << false;
        // ED A0 80 has the shape of a three-byte character but would decode to U+D800, a
        // surrogate, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("Yeastar \xed\xa0\x80") << false << false << false;
        // E2 82 are the first two bytes of a three-byte character. At the end of a complete body
        // that is an error; in the next row the same bytes are excused, because there the reader
        // stopped and not the page.
        QTest::newRow("complete body ends inside a character")
            << QByteArray("Yeastar \xe2\x82") << false << false << false;
        QTest::newRow("cut at the bound inside a character") << QByteArray("Yeastar \xe2\x82") << true << true << false;
        // Being cut excuses only a character that more bytes could have completed. After E5 a
        // continuation byte has to follow, so a second E5 is wrong whatever would have come next.
        QTest::newRow("cut at the bound after lead bytes that cannot go together")
            << QByteArray("Yeastar \xe5\xe5\xe5") << true << false << false;
        QTest::newRow("empty") << QByteArray() << false << false << false;
        // The gap between the word and its equals sign has no upper limit, so a match has to
        // survive 40000 spaces. Dropping it after some fixed distance would lose this skin.
        QTest::newRow("skin match across a long run of spaces")
            << ("Yeastar product" + QByteArray(40000, ' ') + "= 'yeastar'") << false << true << true;
        QTest::newRow("brand spelled with a non-ASCII capital")
            << QByteArray("<title>YEASTAR</title> Ã") << false << true << false;
    }

    // Judges each body twice, once whole and once a byte at a time. The second run puts a boundary
    // inside each mark and each multi-byte character, so it fails if the judge forgets anything
    // between two feeds.
    void judgesPages()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, truncated);
        QFETCH(bool, brand);
        QFETCH(bool, skin);
        const detail::WebFingerprint verdict = detail::judgePage(body, truncated);
        QCOMPARE(verdict.brandMatch, brand);
        QCOMPARE(verdict.pbxSkinMatch, skin);

        // Pages are judged piece by piece as they arrive: any split gives the same verdict.
        detail::PageJudge byteByByte;
        for (qsizetype i = 0; i < body.size(); ++i)
            byteByByte.feed(QByteArrayView(body).sliced(i, 1));
        QCOMPARE(byteByByte.finish(truncated), verdict);
    }

    // The marks in mixed case, cut into three pieces at every pair of places: every split of a mark,
    // a piece shorter than the mark in its middle, and the bytes of a character split too.
    void judgesMarksSplitAnywhere_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("brand");
        QTest::addColumn<bool>("skin");
        QTest::newRow("brand") << QByteArray("<b>yEaStAr</b>") << true << false;
        QTest::newRow("icon") << QByteArray("<link href=/YeAsTaR.IcO>") << true << true;
        QTest::newRow("logo") << QByteArray("<img src=LoGo-yEASTAR.png>") << true << true;
        QTest::newRow("product, wide spaces") << QByteArray("PrOdUcT\xc2\xa0 =\t\xe2\x80\x83'YeAsTaR'") << true << true;
        // E3 80 80 is U+3000, a three-byte space. The body also ends without a closing quote: the
        // opening quote and the name are enough for the skin.
        QTest::newRow("product, ideographic space") << QByteArray("product\xe3\x80\x80='yeastar") << true << true;
        // EF BB BF in the middle of a text is U+FEFF, which ECMAScript counts as white space, so
        // it may stand between the equals sign and the quote.
        QTest::newRow("product, byte order mark as space")
            << QByteArray("pRODUCT=\xef\xbb\xbf'yeastar") << true << true;
        // C2 A1 is "¡" and differs from the no-break space C2 A0 only in its second byte. When a
        // piece ends after C2, the judge cannot yet know whether a space has begun.
        QTest::newRow("not a space after product") << QByteArray("Product\xc2\xa1='Yeastar'") << true << false;
        QTest::newRow("two equals signs") << QByteArray("PRODUCT = = 'YEASTAR'") << true << false;
        // The first attempt gets as far as "'yeast" and then breaks off at the semicolon. The
        // judge has to start afresh and find the second one.
        QTest::newRow("a product that fails, then one that holds")
            << QByteArray("product = 'yeast; product='yeastar") << true << true;
        QTest::newRow("icon without its dot") << QByteArray("YEASTAR ico logo yeastar") << true << false;
        QTest::newRow("near misses") << QByteArray("yeasta r, yeastr, YEASTA") << false << false;
        QTest::newRow("valid character") << QByteArray("Yeastar \xe2\x82\xac") << true << false;
        // After E2 a continuation byte is due, but 28 is the ASCII character "(".
        QTest::newRow("invalid character") << QByteArray("Yeastar \xe2\x28\xa1") << false << false;
        // The last three bytes would make a valid character by themselves. The first E5 is left
        // unfinished, though, and starting over at the second one must not hide that.
        QTest::newRow("a lead byte after a lead byte") << QByteArray("Yeastar \xe5\xe5\x80\x80") << false << false;
    }

    // Tries every pair of cut places. A body of n bytes has (n + 1)(n + 2) / 2 of them, so the 14
    // bytes of the "brand" row give 15 * 16 / 2 = 120 splits. The work grows quickly with length,
    // which is why the bodies stay short.
    void judgesMarksSplitAnywhere()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, brand);
        QFETCH(bool, skin);
        const detail::WebFingerprint expected{brand, skin};
        QCOMPARE(detail::judgePage(body, false), expected);
        const QByteArrayView bytes(body);
        for (qsizetype i = 0; i <= bytes.size(); ++i) {
            // j starts at i and may reach the end, so each of the three pieces is empty in some
            // rounds. Feeding nothing must leave the verdict unchanged.
            for (qsizetype j = i; j <= bytes.size(); ++j) {
                detail::PageJudge judge;
                judge.feed(bytes.first(i));
                judge.feed(bytes.sliced(i, j - i));
                judge.feed(bytes.sliced(j));
                // As a whole body, and as one cut at the bound (where an unfinished end is allowed).
                if (judge.finish(false) != expected || judge.finish(true) != detail::judgePage(body, true))
                    QFAIL(qPrintable(QStringLiteral("cut at %1 and %2").arg(i).arg(j)));
            }
        }
    }

    // A page built to keep a match open ("product" and then a megabyte of spaces) costs about what
    // a plain page of the same size costs: what is carried between pieces stays small. Timed as the
    // thread's own CPU, so a loaded machine does not change the ratio much.
    void aHostilePageIsJudgedInLinearTime()
    {
        // Returns the processor time, in milliseconds, for judging one page in pieces of 16 KiB. A
        // page of 1 MiB makes 64 pieces, enough for repeated work on carried text to show.
        const auto cpuMs = [](const QByteArray& page) {
            timespec start{}, end{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            detail::PageJudge judge;
            judge.feed("<html>yeastar ");
            for (qsizetype at = 0; at < page.size(); at += 16 << 10)
                judge.feed(QByteArrayView(page).sliced(at, std::min<qsizetype>(16 << 10, page.size() - at)));
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            // The difference in nanoseconds may be negative, and the seconds make up for it: from
            // 1 s 900000000 ns to 2 s 100000000 ns gives 1000 - 800 = 200 ms.
            return (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) / 1e6;
        };
        // The 7 is the length of "product", so both pages are exactly 1 MiB and their times can be
        // compared directly.
        const QByteArray hostile = "product" + QByteArray((1 << 20) - 7, ' ');
        const QByteArray plain((1 << 20), 'x');
        double hostileMs = 0, plainMs = 0;
        // The two pages take turns and three rounds are added up, so a brief disturbance weighs
        // less and hits both sides alike.
        for (int round = 0; round < 3; ++round) {
            hostileMs += cpuMs(hostile);
            plainMs += cpuMs(plain);
        }
        // Reading the whole gap again at each piece would cost 1 + 2 + ... + 64 = 2080 pieces of
        // work where 64 suffice, about 32 times as much and far beyond the factor of 8. The extra
        // 30 ms keep the test steady when the plain page takes next to no time.
        QVERIFY2(hostileMs < 8 * plainMs + 30, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(hostileMs).arg(plainMs)));
        // A real skin after the long gap still counts when it begins near the end of a piece.
        detail::PageJudge judge;
        // This piece ends inside the icon's name, right after "yeast". The judge has to give up
        // the long open match and still carry these last few bytes into the next piece.
        judge.feed(QByteArray("<html>yeastar " + hostile + "<link rel=icon href=\"/yeast"));
        judge.feed("ar.ico\">");
        QVERIFY(judge.finish(false).pbxSkinMatch);
    }

    void checksTcpPort_data()
    {
        using enum detail::PortCheck;
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port"); // "open", "open+65536", "unanswering", "closed" or a number
        QTest::addColumn<int>("atOnceMs");
        QTest::addColumn<detail::PortCheck>("expected");
        QTest::addColumn<bool>("waitsForLimit");
        // The port column holds words because the real numbers are known only after checksTcpPort
        // has opened its listeners. waitsForLimit is true only where nothing answers and the time
        // limit alone ends the check.
        QTest::newRow("open") << host(1) << QStringLiteral("open") << 300 << Open << false;
        // At once too, but a host that answers: no sign of a blocked LAN.
        QTest::newRow("refused") << host(1) << QStringLiteral("closed") << 300 << Closed << false;
        QTest::newRow("no answer") << host(2) << QStringLiteral("unanswering") << 300 << Closed << true;
        // The loopback broadcast address: the kernel refuses a TCP connection to it at once as
        // unreachable and sends nothing, as a blocked LAN fails.
        QTest::newRow("unreachable at once") << unreachable << QStringLiteral("open") << 300 << Blocked << false;
        // The same failure as in the row above, but with an allowance of 0 ms no failure can come
        // sooner than that, so it counts as an ordinary closed port.
        QTest::newRow("unreachable, not sooner than the limit")
            << unreachable << QStringLiteral("open") << 0 << Closed << false;
        QTest::newRow("port 0") << host(1) << QStringLiteral("0") << 300 << Closed << false;
        QTest::newRow("negative port") << host(1) << QStringLiteral("-1") << 300 << Closed << false;
        // Ports have 16 bits, so a careless conversion would turn 40000 + 65536 = 105536 back into
        // 40000 and find the open listener. The number has to be refused before it is narrowed.
        QTest::newRow("above 65535 does not wrap") << host(1) << QStringLiteral("open+65536") << 300 << Closed << false;
        QTest::newRow("names are not resolved")
            << QStringLiteral("localhost") << QStringLiteral("open") << 300 << Closed << false;
        QTest::newRow("not an address") << QStringLiteral("127.0.x.1") << QStringLiteral("open") << 300 << Closed
                                        << false;
    }

    // Opens all kinds of peer for each row, then swaps the word in the port column for a real
    // number. The open listener is there even in rows that do not ask for it, so that a connection
    // reaching it by mistake is counted.
    void checksTcpPort()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(int, atOnceMs);
        QFETCH(detail::PortCheck, expected);
        QFETCH(bool, waitsForLimit);

        peers::SilentListener open;
        // Port 0 lets the system pick a free port; serverPort tells which one it took.
        QVERIFY(open.listen(loopback(1), 0));
        peers::UnansweringListener unanswering;
        const quint16 unansweringPort = peers::commonFreePort({loopback(2)});
        QVERIFY(unanswering.listen(loopback(2), unansweringPort));
        // Finds a port nobody listens on: the system assigns one, and after close a connection to
        // it is refused at once.
        QTcpServer closedProbe;
        QVERIFY(closedProbe.listen(loopback(1), 0));
        const int closedPort = closedProbe.serverPort();
        closedProbe.close();

        // Gives the number itself for "0" and "-1", and 0 for the words, which the branches below
        // replace.
        int number = port.toInt();
        if (port == QLatin1String("open"))
            number = open.serverPort();
        else if (port == QLatin1String("open+65536"))
            number = open.serverPort() + 65536;
        else if (port == QLatin1String("unanswering"))
            number = unansweringPort;
        else if (port == QLatin1String("closed"))
            number = closedPort;

        const auto limit = 300ms;
        QElapsedTimer clock;
        clock.start();
        const auto answer =
            peers::run(detail::checkTcpPort(host, number, limit, std::chrono::milliseconds(atOnceMs)), 5s);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(answer.has_value());
        QCOMPARE(*answer, expected);
        // Asks for 290 ms and not the full 300, since a timer may fire a little early.
        if (waitsForLimit)
            QVERIFY2(elapsed >= 290, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        // A verdict of Closed or Blocked is not enough: the listener must not have seen a
        // connection either. This is what exposes a wrapped port number or a resolved name.
        if (expected != detail::PortCheck::Open)
            QCOMPARE(open.connections(), 0);
    }

    void sweepLooksBlocked_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("blockedAtOnce");
        QTest::addColumn<int>("open");
        QTest::addColumn<bool>("expected");
        QTest::newRow("every attempt blocked") << 254 << 254 << 0 << true;
        // The computer's own address is never blocked.
        QTest::newRow("all but one blocked") << 254 << 253 << 0 << true;
        // Half is enough: 2 * 127 = 254 reaches the number of attempts, while 2 * 126 = 252 in the
        // next row falls short.
        QTest::newRow("exactly half") << 254 << 127 << 0 << true;
        QTest::newRow("just under half") << 254 << 126 << 0 << false;
        // One open host proves that the network lets connections through, and that outweighs 253
        // blocked ones.
        QTest::newRow("one host open") << 254 << 253 << 1 << false;
        // An office with no devices: every attempt refused or unanswered.
        QTest::newRow("nothing blocked") << 254 << 0 << 0 << false;
        // Zero is also half of zero, so the rule needs its own case for a sweep without attempts.
        QTest::newRow("nothing attempted") << 0 << 0 << 0 << false;
    }

    void sweepLooksBlocked()
    {
        QFETCH(int, attempts);
        QFETCH(int, blockedAtOnce);
        QFETCH(int, open);
        QFETCH(bool, expected);
        QCOMPARE(detail::sweepLooksBlocked(attempts, blockedAtOnce, open), expected);
    }

    void fingerprintsOneEndpoint_data()
    {
        // serverTls is what the server speaks and scheme is what the client tries; they differ
        // only in the last two rows. waitsForLimit set to false just drops the lower bound on time
        // and does not claim that the row is quick.
        QTest::addColumn<bool>("serverTls");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<WebBehaviour>("behaviour");
        QTest::addColumn<bool>("brand");
        QTest::addColumn<bool>("skin");
        QTest::addColumn<bool>("waitsForLimit");

        const QString http = QStringLiteral("http");
        const QString https = QStringLiteral("https");
        const QByteArray mib(1 << 20, 'a');
        QTest::newRow("page with a length")
            << false << http << respond(peers::httpPage(pbxPage)) << true << true << false;
        QTest::newRow("chunked page") << false << http << respond(peers::httpChunkedPage(pbxPage, 7)) << true << true
                                      << false;
        QTest::newRow("page ended by close")
            << false << http << respond(peers::httpPageUntilClose("Yeastar")) << true << false << false;
        QTest::newRow("connection kept open after the page")
            << false << http << respond(peers::httpPage(pbxPage), false) << true << true << false;
        QTest::newRow("https, self-signed")
            << true << https << respond(peers::httpPage(pbxPage)) << true << true << false;
        QTest::newRow("https, page ended by close")
            << true << https << respond(peers::httpPageUntilClose("Yeastar")) << true << false << false;
        QTest::newRow("no brand") << false << http << respond(peers::httpPage("<title>Router</title>")) << false
                                  << false << false;
        QTest::newRow("error status is still judged")
            << false << http << respond(peers::httpPage("Yeastar", 404)) << true << false << false;
        // Besides the verdict, the count of exactly one connection in fingerprintsOneEndpoint
        // shows that the Location was not followed.
        QTest::newRow("redirect is not followed")
            << false << http
            << respond("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.7:8088/\r\nContent-Length: 0\r\n\r\n") << false
            << false << false;
        QTest::newRow("invalid UTF-8") << false << http << respond(peers::httpPage("Yeastar \xff\xfe")) << false
                                       << false << false;
        QTest::newRow("not HTTP") << false << http << respond("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false << false << false;
        // The brand is in the body, but without a status code this is no HTTP response, so the
        // body is not judged.
        QTest::newRow("cut-off status line")
            << false << http << respond("HTTP/1.1\r\n\r\nYeastar") << false << false << false;
        // A 100 response only announces the real one. The client has to skip it and read the next
        // head, or it would miss the page.
        QTest::newRow("interim response first")
            << false << http << respond("HTTP/1.1 100 Continue\r\n\r\n" + peers::httpPage("Yeastar")) << true << false
            << false;
        QTest::newRow("silent after the request")
            << false << http << WebBehaviour{WebBehaviour::Kind::Silent, {}, false, 0} << false << false << true;
        // Only 19 of the 5000 promised bytes arrive. Both marks are among them, yet a body that is
        // neither complete nor cut at the size bound is not judged. Here the connection stays
        // open, so the time limit ends the wait; in the next row the close does.
        QTest::newRow("body stops early")
            << false << http << respond("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nYeastar yeastar.ico", false)
            << false << false << true;
        QTest::newRow("body cut by close")
            << false << http << respond("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nYeastar yeastar.ico") << false
            << false << false;
        // The brand starts at byte 6 + 1048576 = 1048582, just past the 1048576 bytes that are
        // read.
        QTest::newRow("brand only after the first MiB")
            << false << http << respond(peers::httpPage("<html>" + mib + "Yeastar")) << false << false << false;
        // This body never ends by itself. Reaching the size bound counts as a proper end, and what
        // was read until then is judged as a truncated page.
        QTest::newRow("endless page, brand up front")
            << false << http
            << WebBehaviour{WebBehaviour::Kind::Endless, "HTTP/1.1 200 OK\r\n\r\n" + pbxPage, false, 100 << 20} << true
            << true << false;
        QTest::newRow("100 MB page with a length")
            << false << http
            << WebBehaviour{WebBehaviour::Kind::Endless, "HTTP/1.1 200 OK\r\nContent-Length: 104857606\r\n\r\nYeastar",
                            false, 100 << 20}
            << true << false << false;
        // No blank line ever ends this head, so there is no body to judge, whatever amount of data
        // arrives.
        QTest::newRow("endless head") << false << http
                                      << WebBehaviour{WebBehaviour::Kind::Endless, "HTTP/1.1 200 OK\r\nX-A: ", false,
                                                      100 << 20}
                                      << false << false << false;
        QTest::newRow("http to an https port")
            << true << http << respond(peers::httpPage(pbxPage)) << false << false << false;
        QTest::newRow("https to an http port")
            << false << https << respond(peers::httpPage(pbxPage)) << false << false << true;
    }

    // Starts one fake server, makes it the only endpoint and runs the check once. With a single
    // endpoint, a second connection could only come from a retry or a followed redirect, and the
    // count below rules out both.
    void fingerprintsOneEndpoint()
    {
        QFETCH(bool, serverTls);
        QFETCH(QString, scheme);
        QFETCH(WebBehaviour, behaviour);
        QFETCH(bool, brand);
        QFETCH(bool, skin);
        QFETCH(bool, waitsForLimit);

        FakeWebServer server(serverTls, behaviour);
        QVERIFY(server.listen(loopback(7), 0));
        PbxScannerOptions options;
        options.httpTimeout = 400ms;
        options.webEndpoints = {{scheme, server.serverPort()}};

        QElapsedTimer clock;
        clock.start();
        const auto verdict = peers::run(detail::checkYeastarHttp(host(7), options), 10s);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(verdict.has_value());
        QCOMPARE(verdict->brandMatch, brand);
        QCOMPARE(verdict->pbxSkinMatch, skin);
        QCOMPARE(server.connections(), 1);
        if (waitsForLimit)
            QVERIFY2(elapsed >= 390, qPrintable(QString::number(elapsed)));
        // Connection, head and body each have their own limit.
        QVERIFY2(elapsed < 3 * 400 + 300, qPrintable(QString::number(elapsed)));
        // Bounded reading: the client stopped taking data long before 100 MB.
        QVERIFY2(server.bytesSent() < (32 << 20), qPrintable(QString::number(server.bytesSent())));
        // Only a plain client talking to a plain server leaves a readable request. The Host header
        // has to name the port as well, because it is not the default one for http.
        if (!serverTls && scheme == QLatin1String("http")) {
            QCOMPARE(server.requests().size(), 1);
            const QByteArray expectedStart =
                "GET / HTTP/1.1\r\nHost: 127.0.0.7:" + QByteArray::number(server.serverPort()) + "\r\n";
            QVERIFY2(server.requests().first().startsWith(expectedStart), server.requests().first().constData());
        }
    }

    // Every host .1 to .254 is probed exactly once; .0 and .255 never. The scanner object itself may
    // go away while its scan runs.
    void sweepProbesEveryHostOnce()
    {
        // Takes in .0 and .255 on purpose: without listeners there, a probe sent to them by
        // mistake would go unnoticed.
        const QList<QHostAddress> all = addresses(0, 255);
        // A scan uses one port for all hosts, so the port has to be free on each of these
        // addresses at once.
        const quint16 port = peers::commonFreePort(all);
        QVERIFY(port != 0);
        std::vector<std::unique_ptr<peers::SilentListener>> listeners;
        for (const QHostAddress& address : all) {
            listeners.push_back(std::make_unique<peers::SilentListener>());
            QVERIFY(listeners.back()->listen(address, port));
        }

        Events events;
        auto scanner = std::make_unique<PbxScanner>(quickOptions());
        auto outcome = peers::start(scanner->scan(subnet, port, events.onAnalyzing(), events.onProgress()));
        scanner.reset();
        QVERIFY(peers::waitFor(outcome, 20s));
        QVERIFY(outcome->value);

        QCOMPARE(*events.list, expectedEvents(254));
        // The order is that of the numbers, .2 before .10; sorting the addresses as text would
        // turn these around.
        QStringList expected;
        for (int i = 1; i <= 254; ++i)
            expected.append(host(i) + QStringLiteral(" ftp"));
        QCOMPARE(describe(*outcome->value), expected);

        const auto probed = [&] {
            int sum = 0;
            for (const auto& listener : listeners)
                sum += listener->connections();
            return sum;
        };
        // The scan may finish before the listeners have handled their last connections, so the sum
        // is polled for up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(probed(), 254, 5000);
        QCOMPARE(listeners.front()->connections(), 0);
        QCOMPARE(listeners.back()->connections(), 0);
        // The sum alone would also be 254 if one host were probed twice and another not at all.
        for (int i = 1; i <= 254; ++i)
            QCOMPARE(listeners[i]->connections(), 1);
    }

    // With no host answering, every check takes the full connect limit. The completions come in
    // eight groups of 32 (the last of 30), each group starting only after the previous one ended.
    void sweepRunsInStrictBatches()
    {
        const quint16 port = peers::commonFreePort(addresses(1, 254));
        QVERIFY(port != 0);
        std::vector<std::unique_ptr<peers::UnansweringListener>> hosts;
        for (int i = 1; i <= 254; ++i) {
            hosts.push_back(std::make_unique<peers::UnansweringListener>());
            QVERIFY(hosts.back()->listen(loopback(i), port));
        }

        Events events;
        const PbxScanner scanner(quickOptions());
        auto outcome = peers::start(scanner.scan(subnet, port, events.onAnalyzing(), events.onProgress()));
        QVERIFY(peers::waitFor(outcome, 20s));
        QVERIFY(outcome->value);
        QVERIFY(outcome->value->isEmpty());
        QCOMPARE(*events.list, expectedEvents(0));

        const QList<qint64>& t = *events.sweepTimes;
        QCOMPARE(t.size(), 254);
        for (int batch = 0; batch < 8; ++batch) {
            const int first = batch * 32;
            // The last batch is shorter: it starts at 7 * 32 = 224, and min(255, 253) ends it at
            // 253, which makes 30 hosts.
            const int last = std::min(first + 31, 253);
            // Hosts of one batch start together and wait equally long, so their completions lie
            // close together. A larger spread would mean that some of them started late.
            QVERIFY2(t[last] - t[first] < 100,
                     qPrintable(QStringLiteral("batch %1 spread over %2 ms").arg(batch).arg(t[last] - t[first])));
            // Between the last completion of one batch and the first of the next lies a full
            // connect limit of 200 ms, less 20 ms for timer inaccuracy.
            if (batch > 0)
                QVERIFY2(t[first] - t[first - 1] >= 180,
                         qPrintable(QStringLiteral("batch %1 began %2 ms after the previous")
                                        .arg(batch)
                                        .arg(t[first] - t[first - 1])));
        }
        // Eight batches of 200 ms take 1600 ms; the accepted range runs from 1520 ms to just under
        // 2200 ms.
        QVERIFY2(t.last() >= 8 * 190 && t.last() < 8 * 200 + 600, qPrintable(QString::number(t.last())));
    }

    // 40 candidates whose pages never answer: never more than 32 fingerprints are open at once,
    // and 32 really are.
    void examinationKeepsAtMostTheWidthInFlight()
    {
        const QList<QHostAddress> hosts = addresses(10, 49);
        const quint16 ftpPort = peers::commonFreePort(hosts);
        QVERIFY(ftpPort != 0);
        // Shared by all 40 web servers, which keep a pointer to it. It is declared before the
        // vector that owns them and is therefore destroyed after them.
        peers::Crowd crowd;
        std::vector<std::unique_ptr<QTcpServer>> devices;
        quint16 webPort = 0;
        for (const QHostAddress& address : hosts) {
            devices.push_back(std::make_unique<peers::SilentListener>());
            QVERIFY(devices.back()->listen(address, ftpPort));
            auto web =
                std::make_unique<FakeWebServer>(false, WebBehaviour{WebBehaviour::Kind::Silent, {}, false, 0}, &crowd);
            // The first server gets port 0, so the system picks one. The others then have to get
            // that same port on their own addresses, because an endpoint names one port for all
            // hosts.
            QVERIFY(web->listen(address, webPort));
            webPort = web->serverPort();
            devices.push_back(std::move(web));
        }

        PbxScannerOptions options = quickOptions();
        options.httpTimeout = 250ms;
        options.webEndpoints = {{QStringLiteral("http"), webPort}};
        Events events;
        auto outcome =
            peers::start(PbxScanner(options).scan(subnet, ftpPort, events.onAnalyzing(), events.onProgress()));
        QVERIFY(peers::waitFor(outcome, 20s));
        QVERIFY(outcome->value);

        // The exact figure tests both directions: a higher peak would break the width, and a lower
        // one would mean that candidates wait without need.
        QCOMPARE(crowd.peak(), 32);
        QCOMPARE(*events.list, expectedEvents(40));
        QCOMPARE(outcome->value->size(), 40);
        for (const auto& device : devices) {
            // The vector mixes FTP listeners and web servers, and the cast picks out the latter.
            // Each of them must have been asked once, including the 8 that had to wait for a
            // place.
            if (auto* web = qobject_cast<FakeWebServer*>(device.get()))
                QCOMPARE(web->requests().size(), 1);
        }
    }

    // A batch of https devices, the first four of which never answer the handshake: the others'
    // handshakes are not held up by them.
    void manyHttpsDevicesInOneBatch()
    {
        const QList<QHostAddress> hosts = addresses(100, 131);
        const quint16 ftpPort = peers::commonFreePort(hosts);
        const quint16 webPort = peers::commonFreePort(hosts);
        // The two ports are looked for separately and could turn out the same, in which case the
        // second listener on a host could not open.
        QVERIFY(ftpPort && webPort && ftpPort != webPort);
        std::vector<std::unique_ptr<QTcpServer>> servers;
        for (qsizetype i = 0; i < hosts.size(); ++i) {
            servers.push_back(std::make_unique<peers::SilentListener>());
            QVERIFY(servers.back()->listen(hosts[i], ftpPort));
            // Hosts .100 to .103 accept the connection but never speak TLS, so their handshakes
            // stay open until the time limit.
            if (i < 4)
                servers.push_back(std::make_unique<peers::SilentListener>());
            else
                servers.push_back(std::make_unique<FakeWebServer>(true, respond(peers::httpPage(pbxPage))));
            QVERIFY(servers.back()->listen(hosts[i], webPort));
        }

        PbxScannerOptions options = quickOptions();
        options.webEndpoints = {{QStringLiteral("https"), webPort}};
        // The product's limit: the servers' ends of 32 handshakes share the test's thread, which under
        // the sanitizers takes the last of them close to the shorter limit of the other tests.
        options.httpTimeout = 800ms;
        Events events;
        QElapsedTimer clock;
        clock.start();
        auto outcome =
            peers::start(PbxScanner(options).scan(subnet, ftpPort, events.onAnalyzing(), events.onProgress()));
        QVERIFY(peers::waitFor(outcome, 20s));
        QVERIFY(outcome->value);
        QStringList expected;
        // Hosts with a brand come first, although the four with only FTP have lower addresses: the
        // kind of finding is sorted before the address.
        for (int i = 104; i <= 131; ++i)
            expected.append(host(i) + QStringLiteral(" ftp brand skin"));
        for (int i = 100; i <= 103; ++i)
            expected.append(host(i) + QStringLiteral(" ftp"));
        QCOMPARE(describe(*outcome->value), expected);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    // A small office: PBXs found by page, by MAC and by FTP; other Yeastar devices; plain FTP hosts.
    void classifiesAndSortsFindings()
    {
        const QList<QHostAddress> all = addresses(1, 254);
        const quint16 ftp = peers::commonFreePort(all);
        const quint16 web1 = peers::commonFreePort(all);
        const quint16 web2 = peers::commonFreePort(all);
        QVERIFY(ftp && web1 && web2 && ftp != web1 && web1 != web2 && ftp != web2);

        std::vector<std::unique_ptr<QTcpServer>> servers;
        // Returns whether the port could be opened, so that each call can be wrapped in QVERIFY.
        // The vector owns the listener and keeps it open until the end of the test.
        const auto ftpOpen = [&](int octet) {
            servers.push_back(std::make_unique<peers::SilentListener>());
            return servers.back()->listen(loopback(octet), ftp);
        };
        // Returns a pointer for later checks, or nullptr if the port could not be opened. The
        // pointer stays valid while the vector grows, because only the owning pointers move and
        // not the servers.
        const auto web = [&](int octet, quint16 port, bool tls, WebBehaviour behaviour) -> FakeWebServer* {
            auto server = std::make_unique<FakeWebServer>(tls, std::move(behaviour));
            FakeWebServer* raw = server.get();
            if (!server->listen(loopback(octet), port))
                return nullptr;
            servers.push_back(std::move(server));
            return raw;
        };
        const QByteArray mib(1 << 20, 'a');

        // .5: FTP and a PBX page on the first endpoint.
        QVERIFY(ftpOpen(5));
        QVERIFY(web(5, web1, false, respond(peers::httpChunkedPage(pbxPage, 100))));
        // .9: no FTP, a neighbour with another vendor's MAC; a plain page first, the PBX page over https
        // on the second endpoint.
        FakeWebServer* plain9 = web(9, web1, false, respond(peers::httpPage("<title>Welcome</title>")));
        FakeWebServer* https9 = web(9, web2, true, respond(peers::httpPageUntilClose("<img src=logo-yeastar.png>")));
        QVERIFY(plain9 && https9);
        // .12: FTP only.
        QVERIFY(ftpOpen(12));
        // .20 and .21: Yeastar MACs; .21 with FTP.
        QVERIFY(ftpOpen(21));
        // .30: a neighbour with another vendor's MAC and a page without the brand: examined, not listed.
        FakeWebServer* plain30 = web(30, web1, false, respond(peers::httpPage("<title>Printer</title>")));
        // .33: an incomplete neighbour entry is no candidate.
        FakeWebServer* plain33 = web(33, web1, false, respond(peers::httpPage(pbxPage)));
        QVERIFY(plain30 && plain33);
        // .40: FTP; the first page never answers, the https page carries the brand.
        QVERIFY(ftpOpen(40));
        QVERIFY(web(40, web1, false, WebBehaviour{WebBehaviour::Kind::Silent, {}, false, 0}));
        QVERIFY(web(40, web2, true, respond(peers::httpPage("Yeastar TA"))));
        // .41: FTP; plain http on the second port, so https fails there and http on it succeeds.
        QVERIFY(ftpOpen(41));
        FakeWebServer* plain41 = web(41, web2, false, respond(peers::httpPage("var product = 'yeastar';")));
        QVERIFY(plain41);
        // .50: a neighbour whose branded page is not valid UTF-8.
        QVERIFY(web(50, web1, false, respond(peers::httpPage("Yeastar \xc3\x28"))));
        // .60: FTP; the brand shows only after the first MiB.
        QVERIFY(ftpOpen(60));
        QVERIFY(web(60, web1, false, respond(peers::httpPage("<html>" + mib + "Yeastar"))));

        PbxScannerOptions options = quickOptions();
        // The second and third endpoints share a port and differ only in the scheme, so a device
        // that speaks plain http there costs one failed https attempt first.
        options.webEndpoints = {
            {QStringLiteral("http"), web1}, {QStringLiteral("https"), web2}, {QStringLiteral("http"), web2}};
        // The table mixes the spellings a parser has to accept: octets without a leading zero, as
        // in f4:b5:49:0:20:1, dashes in place of colons, and different endings of the line. The
        // last entry has the same MAC prefix as .20 but lies outside the subnet, so it must not
        // become a candidate.
        options.arpProgram =
            writeArp(QStringLiteral("arp-office"), "? (127.0.0.9) at 02:00:00:00:00:09 [ether] on lo\n"
                                                   "? (127.0.0.20) at f4:b5:49:0:20:1 on en0 ifscope [ethernet]\n"
                                                   "? (127.0.0.21) at 80-c2-f0-00-00-21 [ether] on lo\n"
                                                   "? (127.0.0.30) at 02:00:00:00:00:30 [ether] on lo\n"
                                                   "? (127.0.0.33) at <incomplete> on lo\n"
                                                   "? (127.0.0.50) at 02:00:00:00:00:50 [ether] on lo\n"
                                                   "? (10.0.0.1) at f4:b5:49:00:00:01 [ether] on eth0");
        Events events;
        QElapsedTimer clock;
        clock.start();
        auto outcome = peers::start(PbxScanner(options).scan(subnet, ftp, events.onAnalyzing(), events.onProgress()));
        QVERIFY(peers::waitFor(outcome, 20s));
        QVERIFY(outcome->value);
        const qint64 elapsed = clock.elapsed();

        // First the six identified devices by address, then .12 and .60, which only have FTP.
        // Hosts .30 and .50 were examined but are missing here, since neither FTP, nor the brand,
        // nor the MAC speaks for them.
        QCOMPARE(describe(*outcome->value), (QStringList{
                                                QStringLiteral("127.0.0.5 ftp brand skin"),
                                                QStringLiteral("127.0.0.9 brand skin"),
                                                QStringLiteral("127.0.0.20 mac"),
                                                QStringLiteral("127.0.0.21 ftp mac"),
                                                QStringLiteral("127.0.0.40 ftp brand"),
                                                QStringLiteral("127.0.0.41 ftp brand skin"),
                                                QStringLiteral("127.0.0.12 ftp"),
                                                QStringLiteral("127.0.0.60 ftp"),
                                            }));
        const QList<PbxScanResult>& r = *outcome->value;
        // r[2] is .20, known only by its MAC, and that is not enough for a PBX. With FTP open as
        // well (.21), or with FTP and the brand (.40), it is; the skin suffices even without FTP
        // (.9).
        QVERIFY(r[0].isPbx() && r[1].isPbx() && !r[2].isPbx() && r[3].isPbx() && r[4].isPbx() && r[5].isPbx());
        QVERIFY(!r[6].isYeastarIdentified() && !r[7].isYeastarIdentified());

        // Candidates: FTP open (.5 .12 .21 .40 .41 .60) or in the table (.9 .20 .21 .30 .50).
        QCOMPARE(*events.list, expectedEvents(10));
        // The https page answered, so the third endpoint was never tried on .9.
        QCOMPARE(plain9->requests().size(), 1);
        QCOMPARE(https9->connections(), 1);
        QCOMPARE(plain30->requests().size(), 1);
        // This host serves a perfect PBX page, so a connection count of 0 shows that an incomplete
        // entry really kept it from being examined.
        QCOMPARE(plain33->connections(), 0);
        // .41: the https attempt and then the http one.
        QCOMPARE(plain41->connections(), 2);
        QCOMPARE(plain41->requests().size(), 1);
        // One batch of candidates; its slowest host spent one full limit on a silent endpoint.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    }

    void malformedCidrReturnsAtOnce_data()
    {
        QTest::addColumn<QString>("cidr");
        QTest::newRow("three pieces") << QStringLiteral("127.0.0/24");
        QTest::newRow("five pieces") << QStringLiteral("127.0.0.0.0/24");
        QTest::newRow("empty") << QString();
        QTest::newRow("words") << QStringLiteral("local network");
    }

    void malformedCidrReturnsAtOnce()
    {
        QFETCH(QString, cidr);
        Events events;
        auto outcome =
            peers::start(PbxScanner(quickOptions()).scan(cidr, 21, events.onAnalyzing(), events.onProgress()));
        // Checked without waiting first: the scan has to be finished when start returns, before
        // any network work could have been done.
        QVERIFY(outcome->finished);
        QVERIFY(outcome->value && outcome->value->isEmpty());
        // Not even "analyzing" may be reported, so a caller cannot count on that callback for each
        // scan it starts.
        QVERIFY(events.list->isEmpty());
    }

    // A port no host accepts answers false everywhere; the scan still runs to its end, and a sweep
    // refused everywhere at once is an office without devices, not a blocked LAN.
    void closedPortRunsToTheEnd_data()
    {
        QTest::addColumn<QString>("port"); // "0", "open+65536" (open on 127.0.0.5) or "free" (on every host)
        QTest::newRow("port 0") << QStringLiteral("0");
        QTest::newRow("port above 65535") << QStringLiteral("open+65536");
        QTest::newRow("refused everywhere") << QStringLiteral("free");
    }

    void closedPortRunsToTheEnd()
    {
        QFETCH(QString, port);
        peers::SilentListener listener;
        QVERIFY(listener.listen(loopback(5), 0));
        // The value 0 stays for the row "0"; the branches replace it for the other two.
        int number = 0;
        if (port == QLatin1String("open+65536")) {
            number = listener.serverPort() + 65536;
        } else if (port == QLatin1String("free")) {
            number = peers::commonFreePort(addresses(1, 254));
            QVERIFY(number != 0);
        }
        Events events;
        auto outcome =
            peers::start(PbxScanner(quickOptions()).scan(subnet, number, events.onAnalyzing(), events.onProgress()));
        QVERIFY(peers::waitFor(outcome, 10s));
        QVERIFY(outcome->value && outcome->value->isEmpty());
        // A sweep without candidates still reports all 254 hosts, the change of phase and a final
        // "0/0", so progress shown to a user reaches its end.
        QCOMPARE(*events.list, expectedEvents(0));
        QCOMPARE(listener.connections(), 0);
    }
};

// Provides a main function with a core application only, so the tests run without a display. The
// .moc file has to be included after the class, because a Q_OBJECT class defined in a source file
// needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TestPbxScanner)
#include "tst_pbx_scanner.moc"
