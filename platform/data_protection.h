#pragma once

#include <QString>

#include <optional>

// Protects small secrets (the proxy password) kept in the settings file.
// A protected value is a marker prefix followed by base64 of nonce, cipher
// text and tag (AES-256-GCM). The key lives in its own file, readable by its
// owner only, created on first use.
class DataProtection
{
public:
    explicit DataProtection(const QString &keyFilePath);

    // The stored form of a secret; nothing when the key is unusable, so the
    // caller never falls back to storing the clear text.
    std::optional<QString> protect(const QString &secret) const;

    // The secret behind a stored value. A value without the marker is the
    // clear text of an older version and comes back unchanged; nothing when
    // a protected value cannot be opened.
    std::optional<QString> unprotect(const QString &stored) const;

    static bool isProtected(const QString &stored);

    QString keyFilePath() const { return m_keyFilePath; }

private:
    QString m_keyFilePath;
};
