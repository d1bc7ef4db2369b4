#pragma once

#include <QByteArray>
#include <QString>

// A place that holds trusted root certificates. It is opened anew for each
// operation; every certificate goes in and out as DER bytes.
class CertStore
{
public:
    enum class DeleteResult { NotFound, Deleted, Failed };

    virtual ~CertStore() = default;

    // False when the store cannot be used; lastError() then tells why (an
    // errno value).
    virtual bool open() = 0;
    virtual int lastError() const = 0;
    // Whether a certificate byte for byte equal to der is held.
    virtual bool contains(const QByteArray &der) = 0;
    // Removes the first certificate this store put there whose subject text
    // (see subjectText) holds text, ignoring case.
    virtual DeleteResult deleteFirstWithSubject(const QString &text) = 0;
    virtual bool add(const QByteArray &der) = 0;

    // The values of the certificate's subject in order, joined with ", ";
    // empty when der is not a certificate.
    static QString subjectText(const QByteArray &der);
    // Lower-case hex SHA-256 of the bytes.
    static QString fingerprint(const QByteArray &der);
};
