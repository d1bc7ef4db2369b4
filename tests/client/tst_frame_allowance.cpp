#include "frame_allowance.h"

#include "rate_clock.h"
#include "site.h"

#include <QtTest>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int Burst = 10000;
constexpr int PerSecond = 1000;
constexpr int LittleUse = 100;
constexpr qint64 Whole = FrameAllowance::Whole;
constexpr qint64 Ms = 1000 * 1000;

// One frame a connection sends: when, what part of a frame it takes, and
// whether it brought a request the client answers (its frame given back).
struct Send
{
    int connection = 0;
    qint64 atNs = 0;
    qint64 units = Whole;
    bool givenBack = false;
};
using Pattern = std::vector<Send>;

Pattern regular(qint64 gapNs, int count, qint64 units = Whole)
{
    Pattern sends;
    for (int i = 0; i < count; ++i)
        sends.push_back({0, i * gapNs, units, false});
    return sends;
}

// Gaps drawn from an exponential distribution, to the nanosecond.
Pattern randomGaps(qint64 meanNs, int count, int connections = 1)
{
    std::mt19937_64 random(111);
    std::exponential_distribution<double> gap(1.0 / double(meanNs));
    Pattern sends;
    qint64 at = 0;
    for (int i = 0; i < count; ++i) {
        at += qint64(gap(random));
        sends.push_back({i % connections, at, Whole, false});
    }
    return sends;
}

Pattern bursts(int size, qint64 everyNs, int count)
{
    Pattern sends;
    for (int i = 0; i < count; ++i)
        sends.push_back({0, (i / size) * everyNs, Whole, false});
    return sends;
}

// Each connection sends at gapNs, the connections one after another.
Pattern interleaved(int connections, qint64 gapNs, int count, bool givenBack = false)
{
    Pattern sends;
    for (int i = 0; i < count; ++i)
        sends.push_back({i % connections, (i / connections) * gapNs + (i % connections) * gapNs / connections,
                         Whole, givenBack});
    return sends;
}

// A bucket as the figures describe it, kept as a whole number of
// nanosecond-frames: perSecond of them come each nanosecond.
struct IdealBucket
{
    qint64 tokens = qint64(Burst) * Whole;
    qint64 atNs = 0;

    void refill(qint64 nowNs)
    {
        tokens = std::min(qint64(Burst) * Whole, tokens + (nowNs - atNs) * PerSecond);
        atNs = nowNs;
    }
};

// What the documented rule accepts: a frame each connection's own bucket
// has room for, and the party's too, or, once the party's is empty, one of
// a connection whose frames taken, less its even share of the party's rate,
// are at most LittleUse.
std::vector<bool> idealAnswers(const Pattern &sends, int connections)
{
    IdealBucket party;
    std::vector<IdealBucket> own(static_cast<size_t>(connections));
    std::vector<qint64> use(size_t(connections), 0);
    std::vector<qint64> usedAt(size_t(connections), 0);
    std::vector<bool> answers;
    for (const Send &send : sends) {
        const size_t at = size_t(send.connection);
        own[at].refill(send.atNs);
        if (own[at].tokens < send.units) {
            answers.push_back(false);
            continue;
        }
        own[at].tokens -= send.units;
        use[at] = std::max(qint64(0), use[at] - (send.atNs - usedAt[at]) * PerSecond / connections);
        usedAt[at] = send.atNs;
        party.refill(send.atNs);
        bool fromParty = party.tokens >= send.units;
        if (fromParty)
            party.tokens -= send.units;
        else if (use[at] >= qint64(LittleUse) * Whole) {
            answers.push_back(false);
            continue;
        }
        use[at] += send.units;
        answers.push_back(true);
        if (send.givenBack) {
            own[at].tokens = std::min(qint64(Burst) * Whole, own[at].tokens + send.units);
            if (fromParty)
                party.tokens = std::min(qint64(Burst) * Whole, party.tokens + send.units);
            use[at] = std::max(qint64(0), use[at] - send.units);
        }
    }
    return answers;
}

} // namespace

Q_DECLARE_METATYPE(Pattern)

class TestFrameAllowance : public QObject
{
    Q_OBJECT

private:
    qint64 m_now = 0;

private slots:
    void init()
    {
        m_now = 5'000'000 * Ms;
        RateClock::setForTests([this] { return m_now; });
    }

    void cleanup() { RateClock::setForTests({}); }

    // Send times as pages send them, none of them on a whole millisecond,
    // are taken or refused frame by frame as the ideal buckets of the
    // figures would.
    void framesAreCountedAsTheFiguresSay_data()
    {
        QTest::addColumn<Pattern>("sends");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("refusesSome");
        QTest::newRow("regular 0.5 ms gaps") << regular(Ms / 2, 40000) << 1 << true;
        QTest::newRow("regular 0.9 ms gaps") << regular(9 * Ms / 10, 150000) << 1 << true;
        QTest::newRow("regular 1.1 ms gaps") << regular(11 * Ms / 10, 100000) << 1 << false;
        QTest::newRow("random gaps of mean 1.1 ms") << randomGaps(11 * Ms / 10, 100000) << 1 << false;
        QTest::newRow("random gaps of mean 0.95 ms") << randomGaps(95 * Ms / 100, 250000) << 1 << true;
        QTest::newRow("bursts of 15 every 20 ms") << bursts(15, 20 * Ms, 100000) << 1 << false;
        QTest::newRow("bursts of 25 every 20 ms") << bursts(25, 20 * Ms, 100000) << 1 << true;
        QTest::newRow("small fragments every 25 us") << regular(Ms / 40, 300000, Whole / 16) << 1 << true;
        QTest::newRow("10 connections at 100/s each, random")
            << randomGaps(Ms, 150000, 10) << 10 << false;
        QTest::newRow("10 connections at 1,000/s each") << interleaved(10, Ms, 100000) << 10 << true;
        QTest::newRow("20 connections at 100/s each, requests answered")
            << interleaved(20, 10 * Ms, 100000, true) << 20 << false;
    }

    void framesAreCountedAsTheFiguresSay()
    {
        QFETCH(Pattern, sends);
        QFETCH(int, connections);
        QFETCH(bool, refusesSome);
        const BudgetParty party = BudgetParty::ofSite(Site::named(QString::fromLatin1(QTest::currentDataTag())));
        std::vector<std::unique_ptr<ConnectionFrames>> frames;
        for (int i = 0; i < connections; ++i)
            frames.push_back(std::make_unique<ConnectionFrames>(party, Burst, PerSecond, LittleUse));
        const qint64 start = m_now;
        const std::vector<bool> ideal = idealAnswers(sends, connections);
        int refused = 0;
        for (size_t i = 0; i < sends.size(); ++i) {
            const Send &send = sends[i];
            m_now = start + send.atNs;
            ConnectionFrames &connection = *frames[size_t(send.connection)];
            const bool taken = connection.take(send.units);
            if (taken != ideal[i])
                QFAIL(qPrintable(QStringLiteral("frame %1 at %2 ns: %3, ideally %4")
                                     .arg(i)
                                     .arg(send.atNs)
                                     .arg(taken ? "taken" : "refused", ideal[i] ? "taken" : "refused")));
            refused += taken ? 0 : 1;
            if (taken && send.givenBack)
                connection.giveBack(send.units);
        }
        QCOMPARE(refused > 0, refusesSome);
    }

    // A connection's allowance of its own: exact too, and whole again once
    // the time to refill it has passed, whatever the clock did meanwhile.
    void anAllowanceRefillsExactly()
    {
        FrameAllowance pings(100, 10);
        for (int i = 0; i < 100; ++i)
            QVERIFY(pings.take());
        QVERIFY(!pings.take());
        m_now += 99 * Ms + 999999;
        QVERIFY(!pings.take());
        m_now += 1;
        QVERIFY(pings.take());
        QVERIFY(!pings.isWhole());
        m_now -= 60000 * Ms;
        QVERIFY(!pings.take());
        m_now += 10000 * Ms;
        QVERIFY(pings.isWhole());
    }
};

QTEST_GUILESS_MAIN(TestFrameAllowance)
#include "tst_frame_allowance.moc"
