#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// One content key by name, the plain key bytes.
struct KeyObject
{
    QString name;
    QByteArray key;
};

Q_DECLARE_METATYPE(KeyObject)
Q_DECLARE_METATYPE(QList<KeyObject>)
