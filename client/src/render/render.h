#pragma once

#include <QObject>
#include <QString>

// Base of every renderer.
class Render : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A new path in the program folder's "output" for one written file:
    // date, time, a run-wide counter and the page index, then the extension
    // (with its dot, or empty). Names never repeat within a run.
    static QString outputFileName(const QString &extension, int pageIndex);
};
