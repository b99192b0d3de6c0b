// A self-signed certificate for 127.0.0.1 and localhost, made once per test program with the openssl command,
// and the trust in it for the application's requests while a test runs.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    bool isValid() const { return !certificate.isNull() && !key.isNull(); }

    static const TestCertificate& loopback() {
        static const TestCertificate made = [] {
            TestCertificate c;
            QTemporaryDir dir;
            const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
            const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                           QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                           QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                           keyPath, QStringLiteral("-out"), certPath});
            if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
                return c;
            QFile certFile(certPath), keyFile(keyPath);
            if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
                return c;
            c.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
            c.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
            return c;
        }();
        return made;
    }
};

// Trusts the certificate in every request made while alive, as a certificate authority of the system would be.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const QSslCertificate& certificate)
        : m_previous(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = m_previous;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_previous); }

private:
    QSslConfiguration m_previous;
};
