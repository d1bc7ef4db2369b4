#include "page_byte_budget.h"

#include <QtTest>

#include <memory>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 Large = PageByteBudget::SmallBytes + 1;

} // namespace

class TestPageByteBudget : public QObject
{
    Q_OBJECT

private slots:
    // Large shares wait their turn in order, each let in once it fits; a
    // small one passes them while the room of small ones lasts.
    void largeSharesWaitTheirTurn()
    {
        PageByteBudget budget(3 * Large);
        PageByteBudget::Share first, second, third, small;
        QObject secondHolder, thirdHolder;
        QStringList granted;
        QVERIFY(budget.take(2 * Large, first));
        QVERIFY(!budget.take(2 * Large, second));
        budget.wait(2 * Large, &second, &secondHolder, [&] { granted << "second"; });
        // It would fit, but waits behind the second.
        QVERIFY(!budget.take(Large, third));
        budget.wait(Large, &third, &thirdHolder, [&] { granted << "third"; });
        QVERIFY(budget.take(PageByteBudget::SmallBytes, small));
        QCOMPARE(small.small, PageByteBudget::SmallBytes);

        budget.give(first);
        QCOMPARE(first.total(), 0);
        QTRY_COMPARE(granted, (QStringList{"second", "third"}));
        QCOMPARE(second.large, 2 * Large);
        QCOMPARE(third.large, Large);
        QCOMPARE(budget.held(), 3 * Large + PageByteBudget::SmallBytes);

        budget.give(second);
        budget.give(third);
        budget.give(small);
        QCOMPARE(budget.held(), 0);
    }

    // A holder that goes loses its turn and gives back what it held; a share
    // larger than the whole budget is let in alone.
    void holdersThatGoAndOversizeShares()
    {
        PageByteBudget budget(2 * Large);
        PageByteBudget::Share held, gone, next;
        QObject nextHolder;
        bool nextGranted = false;
        QVERIFY(budget.take(10 * Large, held));
        {
            auto goneHolder = std::make_unique<QObject>();
            QVERIFY(!budget.take(Large, gone));
            budget.wait(Large, &gone, goneHolder.get(), [] { QFAIL("granted to a holder that went"); });
            budget.wait(Large, &next, &nextHolder, [&] { nextGranted = true; });
            budget.leave(goneHolder.get(), gone);
        }
        budget.give(held);
        QTRY_VERIFY(nextGranted);
        QCOMPARE(budget.held(), Large);
        QCOMPARE(gone.total(), 0);
        // Small shares past their room take from the large one.
        PageByteBudget::Share smalls;
        for (qint64 taken = 0; taken <= PageByteBudget::SmallCapacity; taken += 64 * KiB)
            QVERIFY(budget.take(64 * KiB, smalls));
        QVERIFY(smalls.large > 0);
    }
};

QTEST_MAIN(TestPageByteBudget)
#include "tst_page_byte_budget.moc"
