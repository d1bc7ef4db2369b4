#pragma once

#include "openssl_ptr.h"

#include <QByteArray>

// PEM text of certificates and keys, and the X.509 v3 extensions made from
// OpenSSL's configuration syntax.

QByteArray toPem(X509 *cert);
// The private key, unencrypted.
QByteArray toPem(EVP_PKEY *key);
// The first certificate or private key of the text; null when there is none.
CertPtr certFromPem(const QByteArray &pem);
KeyPtr privateKeyFromPem(const QByteArray &pem);
// Adds the extension `value` (such as "critical,CA:FALSE") of that NID to the
// certificate, with `issuer` as the signer it refers to.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value);
