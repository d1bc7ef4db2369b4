/*
 * Checks that log excerpts keep at most LogExcerptMaxBytes of UTF-8 and append the full length: in
 * characters for a QString and in bytes for a QByteArray.
 */
#include "log_excerpt.h"

#include <QtTest>

class TestLogExcerpt : public QObject
{
    Q_OBJECT

private slots:
    void excerpt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString kept(LogExcerptMaxBytes, QLatin1Char('a'));
        QTest::newRow("short") << "{\"cmd\":1}" << "{\"cmd\":1}";
        QTest::newRow("exactly the limit") << kept << kept;
        // One character past the 1024-byte limit: the kept part is exactly the limit, and the tail
        // names 1025 characters.
        QTest::newRow("one over") << kept + "b" << kept + "... [1025 characters]";
        // 1023 bytes of ASCII and a three-byte character that would end past the limit.
        const QString ascii(LogExcerptMaxBytes - 1, QLatin1Char('a'));
        // The first € would occupy bytes 1024 to 1026, so the cut falls before it. The text is
        // 1025 characters long and 1029 bytes in UTF-8.
        QTest::newRow("character not split") << ascii + QString::fromUtf8("€€")
                                             << ascii + "... [1025 characters]";
    }

    void excerpt()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(logExcerpt(text), expected);
        const QByteArray utf8 = text.toUtf8();
        // The byte form keeps the same prefix, but its tail counts UTF-8 bytes; text within the
        // limit is unchanged in both forms.
        const QString cut = expected.left(expected.lastIndexOf(QLatin1String("... [")));
        QCOMPARE(logExcerpt(utf8), utf8.size() > LogExcerptMaxBytes
                                       ? cut + QStringLiteral("... [%1 bytes]").arg(utf8.size())
                                       : expected);
    }
};

QTEST_APPLESS_MAIN(TestLogExcerpt)
#include "tst_log_excerpt.moc"
