#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "SSH/SSHKeyFile.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using Kind = SSHKeyFile::Kind;

Q_DECLARE_METATYPE(std::optional<pemo::SSHKeyFile::Kind>)

class SSHKeyFileTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    // A key made by ssh-keygen with the given arguments; its private file's text.
    QByteArray makeKey(const QString& name, const QStringList& arguments)
    {
        const QString path = m_folder.filePath(name);
        QProcess keygen;
        keygen.start(u"/usr/bin/ssh-keygen"_s, QStringList {u"-q"_s, u"-f"_s, path} + arguments);
        if (!keygen.waitForFinished() || keygen.exitCode() != 0)
            return {};
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void detectsTheKindOfKeysOfEveryForm_data()
    {
        QTest::addColumn<QStringList>("keygen");
        QTest::addColumn<std::optional<Kind>>("kind");
        QTest::addColumn<bool>("encryptedOpenSSH");

        const QString none;
        QTest::newRow("ed25519") << QStringList {u"-t"_s, u"ed25519"_s, u"-N"_s, none} << std::optional(Kind::ed25519)
                                 << false;
        QTest::newRow("rsa") << QStringList {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-N"_s, none}
                             << std::optional(Kind::rsa) << false;
        QTest::newRow("ecdsa") << QStringList {u"-t"_s, u"ecdsa"_s, u"-N"_s, none} << std::optional(Kind::other)
                               << false;
        // The OpenSSH format names the algorithm in its public part, readable without the
        // passphrase.
        QTest::newRow("encrypted ed25519") << QStringList {u"-t"_s, u"ed25519"_s, u"-N"_s, u"secret words"_s}
                                           << std::optional(Kind::ed25519) << true;
        QTest::newRow("encrypted rsa") << QStringList {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-N"_s, u"secret words"_s}
                                       << std::optional(Kind::rsa) << true;
        QTest::newRow("PEM rsa") << QStringList {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-m"_s, u"PEM"_s, u"-N"_s, none}
                                 << std::optional(Kind::rsa) << false;
        QTest::newRow("encrypted PEM rsa")
            << QStringList {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-m"_s, u"PEM"_s, u"-N"_s, u"secret words"_s}
            << std::optional(Kind::rsa) << false;
        QTest::newRow("PEM ecdsa") << QStringList {u"-t"_s, u"ecdsa"_s, u"-m"_s, u"PEM"_s, u"-N"_s, none}
                                   << std::optional(Kind::other) << false;
        QTest::newRow("PKCS #8 rsa")
            << QStringList {u"-t"_s, u"rsa"_s, u"-b"_s, u"2048"_s, u"-m"_s, u"PKCS8"_s, u"-N"_s, none}
            << std::optional(Kind::rsa) << false;
        QTest::newRow("PKCS #8 ecdsa") << QStringList {u"-t"_s, u"ecdsa"_s, u"-m"_s, u"PKCS8"_s, u"-N"_s, none}
                                       << std::optional(Kind::other) << false;
    }
    void detectsTheKindOfKeysOfEveryForm()
    {
        QFETCH(QStringList, keygen);
        QFETCH(std::optional<Kind>, kind);
        QFETCH(bool, encryptedOpenSSH);
        QVERIFY(m_folder.isValid());
        // The encryption is read from the names "aes" and "bcrypt" anywhere in the body, so a
        // key whose random bytes spell one by chance (a few in 10,000) is made again.
        const auto spellsAName = [](const QByteArray& key) {
            QByteArray body;
            for (const QByteArray& line : key.split('\n'))
                if (!line.startsWith("-----"))
                    body += line;
            const QByteArray decoded = QByteArray::fromBase64(body);
            return decoded.contains("aes") || decoded.contains("bcrypt");
        };
        QByteArray text;
        for (int attempt = 0; attempt < 5 && (text.isEmpty() || (!encryptedOpenSSH && spellsAName(text))); ++attempt) {
            QFile::remove(m_folder.filePath(QString::fromLatin1(QTest::currentDataTag())));
            text = makeKey(QString::fromLatin1(QTest::currentDataTag()), keygen);
        }
        QVERIFY(!text.isEmpty());
        QCOMPARE(SSHKeyFile::detectKind(text), kind);
        QCOMPARE(SSHKeyFile::isEncryptedOpenSSHKey(QString::fromUtf8(text)), encryptedOpenSSH);
    }

    void findsNoKeyInOtherTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("public key") << QByteArray("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIM4fHcBkkwkEphpXfoFD3BkgoePG//Ux"
                                                  "KPGrp7aYVYxd comment\n");
        QTest::newRow("OpenSSH armour around garbage")
            << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----\n");
        QTest::newRow("OpenSSH armour without end")
            << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n");
        QTest::newRow("encrypted PKCS #8")
            << QByteArray("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBvTBXBgkqhkiG9w0BBQ0w\n"
                          "-----END ENCRYPTED PRIVATE KEY-----\n");
        QTest::newRow("certificate") << QByteArray("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    }
    void findsNoKeyInOtherTexts()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(SSHKeyFile::detectKind(text), std::nullopt);
    }

    // Only the armour lines are dropped; what is left must be strict Base64.
    void encryptedOpenSSHKeyNeedsBase64NamingACipher_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("encrypted");
        const QString cipher = QString::fromLatin1(QByteArray("....aes256-ctr....").toBase64());
        const QString kdf = QString::fromLatin1(QByteArray("...bcrypt...").toBase64());
        const QString plain = QString::fromLatin1(QByteArray("...none...none").toBase64());
        QTest::newRow("cipher named") << u"-----BEGIN X-----\n"_s + cipher + u"\n-----END X-----\n"_s << true;
        QTest::newRow("key derivation named") << kdf << true;
        QTest::newRow("split over lines") << cipher.left(8) + u"\n\n"_s + cipher.mid(8) << true;
        QTest::newRow("nothing named") << plain << false;
        QTest::newRow("carriage returns are no Base64") << cipher.left(8) + u"\r\n"_s + cipher.mid(8) << false;
        QTest::newRow("not Base64") << u"aes bcrypt"_s << false;
    }
    void encryptedOpenSSHKeyNeedsBase64NamingACipher()
    {
        QFETCH(QString, text);
        QFETCH(bool, encrypted);
        QCOMPARE(SSHKeyFile::isEncryptedOpenSSHKey(text), encrypted);
    }
};

QTEST_GUILESS_MAIN(SSHKeyFileTests)
#include "SSHKeyFileTests.moc"
