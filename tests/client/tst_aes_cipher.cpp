/*
 * Tests AesCipher against several kinds of input. It uses single-block reference vectors and
 * base64 vectors made by the openssl command line. It also covers the "AES:" text form and how the
 * last decrypted byte decides padding removal. Finally, it checks that cipher text that is not
 * whole 16-byte blocks is rejected, as are keys of other lengths than the 16, 24 and 32 bytes used
 * here. Failing calls are checked to leave their output empty.
 */
#include "aes_cipher.h"

#include <QtTest>

namespace {

// Fixed 16- and 32-byte keys shared by the vector cases.
const QByteArray kKey128 = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray kKey256 = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dfc4");

// A single cipher block whose plain text is the given 16 bytes.
QByteArray blockOf(const AesCipher &cipher, const QByteArray &plain)
{
    // Encryption always appends padding, so 16 plain bytes come out as 32.
    QByteArray encrypted;
    cipher.encrypt(plain, encrypted);
    // Keeping only the first block drops the pad block. The result decrypts to exactly the given
    // 16 bytes, with padding judged by their own last byte.
    return encrypted.left(AesCipher::blockSize);
}

} // namespace

class TestAesCipher : public QObject
{
    Q_OBJECT

private slots:
    // FIPS-197 example blocks. The plain blocks end in 0xff, a negative pad
    // length, so decryption keeps all sixteen bytes.
    void nistBlocks_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipher");
        const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        // One 32-byte key serves all three rows: its first 16 and 24 bytes give the smaller key
        // sizes.
        QTest::newRow("AES-128") << key.left(16) << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
        QTest::newRow("AES-192") << key.left(24) << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
        QTest::newRow("AES-256") << key << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
    }
    void nistBlocks()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipher);
        const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const AesCipher aes(key);

        QByteArray decrypted;
        // A bare 16-byte block decrypts successfully. The sizes are checked with toHex so a
        // mismatch prints readable bytes.
        QVERIFY(aes.decrypt(cipher, decrypted));
        QCOMPARE(decrypted.toHex(), plain.toHex());

        QByteArray encrypted;
        QVERIFY(aes.encrypt(plain, encrypted));
        QCOMPARE(encrypted.size(), 32); // a whole pad block follows
        QCOMPARE(encrypted.left(16).toHex(), cipher.toHex());
    }

    // Made with: printf '%s' TEXT | openssl enc -aes-{128,256}-ecb -K KEY -base64 -A
    void opensslVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("base64");
        // The 42-byte JSON pads to 48 bytes, three blocks, which base64 turns into the 64
        // characters of each row below.
        const QByteArray json = R"({"name":"Zhang San","phone":"13800000000"})";
        QTest::newRow("128 json") << kKey128 << json
                                  << QByteArray("XJzl4ChWfcDcBR+ojH8tZG5c9IcdnHfxLaLuBXpOmF3U06fKkf2CbOkzFT01yDPR");
        QTest::newRow("256 json") << kKey256 << json
                                  << QByteArray("p0VuBPDcejQMU/XDcRV0D31khzrZyvb+fGa/x9qmN33n/T3YJoOOUdAuI8niK0kB");
        // A whole block of text gains a full pad block: 32 cipher bytes, or 44 base64 characters
        // ending in one '='.
        QTest::newRow("128 full pad block") << kKey128 << QByteArray("0123456789abcdef")
                                            << QByteArray("XZyvAlKe4ALc/ysT/xqPcKJUvojgN93Z15+2QRw/nfg=");
        QTest::newRow("256 full pad block") << kKey256 << QByteArray("0123456789abcdef")
                                            << QByteArray("Yr23b79Zm3qPuYyxqM3vckJyEiW8BqTgUdRU8EcNd+c=");
        // Empty text still yields one pad block: 16 bytes, or 24 base64 characters ending in "==".
        QTest::newRow("128 empty") << kKey128 << QByteArray() << QByteArray("olS+iOA33dnXn7ZBHD+d+A==");
        QTest::newRow("256 empty") << kKey256 << QByteArray() << QByteArray("QnISJbwGpOBR1FTwRw135w==");
    }
    void opensslVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, base64);
        const AesCipher aes(key);

        // Pre-filled output shows that decryption replaces the buffer's content rather than
        // appending to it.
        QByteArray decrypted("left over");
        QVERIFY(aes.decryptBase64(base64, decrypted));
        QCOMPARE(decrypted, plain);
        // The same base64 with the "AES:" prefix has to give the same plain text.
        QVERIFY(aes.decryptTextForm("AES:" + base64, decrypted));
        QCOMPARE(decrypted, plain);

        QByteArray encrypted;
        QVERIFY(aes.encryptBase64(plain, encrypted));
        QCOMPARE(encrypted, base64);
    }

    void textForm()
    {
        const AesCipher aes(kKey128);
        const QByteArray base64 = "XJzl4ChWfcDcBR+ojH8tZG5c9IcdnHfxLaLuBXpOmF3U06fKkf2CbOkzFT01yDPR";
        QByteArray plain("left over");

        // A prefix with nothing after it succeeds and gives empty plain text.
        QVERIFY(aes.decryptTextForm("AES:", plain));
        QVERIFY(plain.isEmpty());

        // The prefix is matched with its case: "aes:" is not the text form and is not decrypted.
        // Bare base64 is not the text form either.
        QVERIFY(!AesCipher::isTextForm("aes:" + base64));
        QVERIFY(!aes.decryptTextForm("aes:" + base64, plain));
        QVERIFY(!AesCipher::isTextForm(base64));

        // Line breaks and blanks inside the base64 text are skipped.
        QByteArray broken = base64;
        // Inserts go from the highest position down, so each offset still refers to the original
        // text: a CRLF at 40, a blank at 20, a newline at 8.
        broken.insert(40, "\r\n").insert(20, ' ').insert(8, '\n');
        QVERIFY(aes.decryptTextForm("AES:" + broken, plain));
        QCOMPARE(plain, QByteArray(R"({"name":"Zhang San","phone":"13800000000"})"));
    }

    // The last plain byte, read as a signed number N, strips N bytes only
    // when 1 <= N <= length.
    void padStrip_data()
    {
        QTest::addColumn<char>("last");
        QTest::addColumn<int>("kept");
        // Only the last byte is read. With 5, the 16 bytes shrink to 11 even though the four bytes
        // before it are letters, not 5s.
        QTest::newRow("5 strips five, pad bytes unchecked") << char(5) << 11;
        QTest::newRow("16 strips the block") << char(16) << 0;
        // A zero count strips nothing, so all 16 bytes are kept.
        QTest::newRow("0 strips nothing") << char(0) << 16;
        QTest::newRow("17 is beyond the length") << char(17) << 16;
        // 0x80 read as a signed char is -128. Anything below 1 or above the length keeps the block
        // whole.
        QTest::newRow("128 is negative") << char(0x80) << 16;
    }
    void padStrip()
    {
        QFETCH(char, last);
        QFETCH(int, kept);
        const AesCipher aes(kKey128);
        // Fifteen letters plus the chosen byte make exactly one block.
        const QByteArray plain = QByteArray("ABCDEFGHIJKLMNO") + last;

        QByteArray decrypted;
        // blockOf removes the real pad block, so decrypt sees only this block and its chosen last
        // byte.
        QVERIFY(aes.decrypt(blockOf(aes, plain), decrypted));
        QCOMPARE(decrypted, plain.left(kept));
    }

    void wrongKeyGivesBytesNotFailure()
    {
        QByteArray encrypted;
        QVERIFY(AesCipher(kKey128).encrypt("some protected print data", encrypted));
        QByteArray decrypted;
        // There is no check that the result is right. A wrong key of valid length still reports
        // success and gives other bytes.
        QVERIFY(AesCipher(QByteArray(16, 'k')).decrypt(encrypted, decrypted));
        QVERIFY(decrypted != "some protected print data");
    }

    void cipherTextNotWholeBlocksIsRejected_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("1") << 1;
        QTest::newRow("15") << 15;
        QTest::newRow("17") << 17;
        QTest::newRow("47") << 47;
    }
    void cipherTextNotWholeBlocksIsRejected()
    {
        QFETCH(int, length);
        const AesCipher aes(kKey128);
        QByteArray encrypted;
        // 40 bytes encrypt to 48 (three blocks), so every listed length cuts partway into a block.
        QVERIFY(aes.encrypt(QByteArray(40, 'x'), encrypted));
        QByteArray decrypted("left over");
        // Lengths 1, 15, 17 and 47 are not multiples of 16, so they fail before any decryption.
        QVERIFY(!aes.decrypt(encrypted.left(length), decrypted));
        // The failed call leaves its output empty, not holding "left over".
        QVERIFY(decrypted.isEmpty());
        QVERIFY(!aes.decryptBase64(encrypted.left(length).toBase64(), decrypted));
    }

    void keyOfWrongLengthIsRejected_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("15") << 15;
        QTest::newRow("17") << 17;
        QTest::newRow("31") << 31;
        QTest::newRow("33") << 33;
    }
    void keyOfWrongLengthIsRejected()
    {
        QFETCH(int, length);
        const AesCipher aes(QByteArray(length, 'k'));
        QVERIFY(!aes.hasUsableKey());
        QByteArray out("left over");
        // 32 bytes are whole blocks, so this failure comes only from the key length.
        QVERIFY(!aes.decrypt(QByteArray(32, 'c'), out));
        QVERIFY(out.isEmpty());
        QVERIFY(!aes.encrypt("plain", out));
        QVERIFY(!aes.encryptBase64("plain", out));
        // Every failing call leaves out empty, whatever it held before.
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAesCipher)
#include "tst_aes_cipher.moc"
