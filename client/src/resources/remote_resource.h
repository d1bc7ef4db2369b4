#pragma once

#include <QByteArray>
#include <QUrl>

// Anything a print task must download before it can render. A resource
// stays alive, and keeps answering the same url(), until the set that
// downloads it has finished.
class RemoteResource
{
public:
    virtual ~RemoteResource() = default;

    virtual QUrl url() const = 0;
    // Called at most once per download, with the whole body, on success only.
    virtual void setData(const QByteArray &data) = 0;

    // Templates, scripts and images stay below this; kinds with larger
    // files (fonts) set their own limit.
    static constexpr qint64 DefaultMaxBytes = 8 * 1024 * 1024;

    // The task can do without it: never retried, black-listed on failure.
    bool optional = false;
    // A body announced or growing past this many bytes fails the download.
    qint64 maxBytes = DefaultMaxBytes;
    // Its URL may be a data URL, decoded in place (within maxBytes) instead
    // of downloaded; for other resources a data URL fails like any scheme
    // that is not http or https.
    bool acceptsDataUrl = false;
};
