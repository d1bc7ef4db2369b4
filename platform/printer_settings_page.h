#pragma once

#include <QString>
#include <QUrl>

// The print server's web page where the user sees and changes a queue's
// settings; the queue name is one percent-encoded path segment.
QUrl printerSettingsPage(const QString &queueName);
