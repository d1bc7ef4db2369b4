#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

class TemplateResource;

// One content of a print document: data and the template to run on it, or
// markup ready as it is.
class DataContent
{
public:
    // A data path may pad an array up to this index; a larger one is refused
    // rather than allocated. An index that pads nothing (the last part of a
    // path, an element an array already has) is not limited.
    static constexpr int MaximumPaddedIndex = 10000;

    // Ready markup.
    explicit DataContent(const QString &printXml);
    // A template to download and run on data.
    DataContent(const QUrl &url, const QJsonObject &data);
    ~DataContent();

    DataContent(const DataContent &) = delete;
    DataContent &operator=(const DataContent &) = delete;

    // Empty for ready markup.
    QUrl url() const;
    QJsonObject data() const { return m_data; }
    QString printXml() const { return m_printXml; }
    // Null for ready markup.
    TemplateResource *templateResource() const { return m_template; }

    // Adds the members the template's "_data" paths read and the data lacks,
    // so that scripts may read deep paths without testing each step. False
    // when a path would pad an array beyond MaximumPaddedIndex (that path is
    // skipped).
    bool createAllVariables(const QSet<QString> &variables);
    // One path, its parts consumed from the front.
    bool createVariables(QStringList &parts, QJsonObject &object) const;

private:
    TemplateResource *m_template = nullptr;
    QJsonObject m_data;
    QString m_printXml;
};
