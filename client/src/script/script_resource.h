#pragma once

#include "remote_resource.h"
#include "script_item.h"

#include <QString>
#include <QUrl>

// A script a template includes: its text takes the place of the directive
// in the program, once loaded from the script folder or downloaded.
class ScriptResource : public RemoteResource, public ScriptItem
{
public:
    ScriptResource(int lineNumber, const QUrl &url);

    QUrl url() const override { return m_url; }
    void setData(const QByteArray &data) override;

    // Null until loaded.
    QString toScript() const override { return m_script; }
    bool isLoaded() const { return !m_script.isNull(); }

private:
    QUrl m_url;
    QString m_script;
};
