/*
 * Keeps an included script's bytes as UTF-8 text, which replaces the directive once it is loaded.
 */
#include "script_resource.h"

ScriptResource::ScriptResource(int lineNumber, const QUrl &url)
    : ScriptItem(lineNumber)
    , m_url(url)
{
}

void ScriptResource::setData(const QByteArray &data)
{
    m_script = QString::fromUtf8(data);
    // An empty file is loaded too.
    if (m_script.isNull())
        m_script = QLatin1String("");
}
