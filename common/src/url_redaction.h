#pragma once

#include <QString>
#include <QUrl>

// The text of a URL fit for the log: a password in the user information and
// the values of query items that carry access codes, signatures, tokens or
// passwords are replaced by "***", and the hosts named in zr_services.ini by
// a placeholder such as "<content host>"; a long one is cut to its log
// excerpt. Every logged URL goes through here.
QString redactedUrl(const QUrl &url);
QString redactedUrl(const QString &urlText);
