#pragma once

#include "remote_resource.h"

#include <QByteArray>
#include <QUrl>

// A template to download: the one a content names, or one a template imports.
class TemplateResource : public RemoteResource
{
public:
    explicit TemplateResource(const QUrl &url)
        : m_url(url)
    {
    }

    QUrl url() const override { return m_url; }
    // An empty body still counts as downloaded.
    void setData(const QByteArray &data) override { m_data = data.isNull() ? QByteArray("") : data; }

    // Null until downloaded.
    QByteArray data() const { return m_data; }

private:
    QUrl m_url;
    QByteArray m_data;
};
