// A node behind TLS is reached only with a certificate the system trusts: a self-signed one
// is refused, never waved through.

#include "core/errors.hpp"
#include "platform/http_client.hpp"
#include "support/async_test.hpp"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace tav;
using namespace tav::test;
using namespace std::chrono_literals;

namespace {

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, both in PEM.
struct SelfSigned {
    QByteArray keyPem;
    QByteArray certificatePem;
};

// Lets the given function write into a memory BIO and returns the bytes. The data pointer belongs
// to the BIO, so the bytes are copied into the QByteArray before the BIO is freed.
QByteArray pemOf(auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    return pem;
}

// The certificate is filled in first and signed last, because the signature covers the names,
// dates, key and extensions; a change after signing would make it invalid.
SelfSigned makeSelfSigned() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from one minute ago until an hour from now, so a small difference in clock readings
    // does not make it count as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    // This pointer belongs to the certificate and is not freed here. Using the same name as issuer
    // is what makes the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is given as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        // X509_add_ext stores a copy, so the extension made here has to be freed.
        X509_EXTENSION_free(extension);
    }
    X509_sign(certificate, key, EVP_sha256());
    SelfSigned result{pemOf([&](BIO* bio) {
                          // No cipher or passphrase is given, so the key is written unencrypted
                          // and QSslKey can read it without one.
                          PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
                      }),
                      pemOf([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); })};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

// Answers every request over TLS with 200 and "ok".
class TlsServer {
public:
    explicit TlsServer(const SelfSigned& identity) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(identity.certificatePem));
        configuration.setPrivateKey(QSslKey(identity.keyPem, QSsl::Ec));
        // Concerns only the server's side: it asks the client for no certificate. The client's
        // check of the server is unaffected.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server.setSslConfiguration(configuration);
        QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, [this] {
            // The function returns a QTcpSocket pointer, but QSslServer queues QSslSocket objects,
            // which makes the static cast valid.
            while (auto* socket = static_cast<QSslSocket*>(_server.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/v1/node").arg(_server.serverPort()));
    }

private:
    QSslServer _server;
};

} // namespace

TEST(HttpTls, ASelfSignedNodeIsRefusedAndATrustedOneAccepted) {
    // Without TLS support the first request would fail as well, and the refusal below would prove
    // nothing about certificates.
    ASSERT_TRUE(QSslSocket::supportsSsl());
    const SelfSigned identity = makeSelfSigned();
    TlsServer server(identity);

    {
        HttpClient client;
        // Both halves use the same server and identity, so the trust settings are the only thing
        // that differs between refusal and success.
        EXPECT_THROW(waitTask(client.send(QNetworkRequest(server.url()), "GET", {}, 10s)),
                     NetworkError);
    }

    // Once the system trusts the certificate the same node answers.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(QSslCertificate(identity.certificatePem));
    // The default configuration is shared by the whole process. It is set before the second client
    // is made and put back afterwards, so later tests do not trust this certificate.
    QSslConfiguration::setDefaultConfiguration(trusting);
    HttpResponse response;
    {
        HttpClient client;
        // EXPECT_NO_THROW catches an exception and lets the test go on, so the default
        // configuration is restored even when the request fails.
        EXPECT_NO_THROW(response =
                            waitTask(client.send(QNetworkRequest(server.url()), "GET", {}, 10s)));
    }
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");
}
