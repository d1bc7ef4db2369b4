#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>

// Stands in for the browser behind QDesktopServices::setUrlHandler: records
// the links it is asked to open, from whichever thread asks.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> links() const;
    void clear();

public slots:
    void open(const QUrl &url);

private:
    mutable QMutex m_mutex;
    QList<QUrl> m_links;
};
