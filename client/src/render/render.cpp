#include "render.h"

#include "global.h"
#include "global_index.h"

#include <QDateTime>
#include <QDir>

QString Render::outputFileName(const QString &extension, int pageIndex)
{
    QDir folder(Global::programPath());
    const QString output = QStringLiteral("output");
    // When the folder cannot be made, the name still points into it: the
    // writer then fails and says so, and no file lands beside the program.
    folder.mkpath(output);
    const QString path = folder.absoluteFilePath(output);

    const QDateTime now = QDateTime::currentDateTime();
    // "_" keeps counter and page apart: 1 + 23 and 12 + 3 would meet.
    return QDir::toNativeSeparators(path) + QDir::separator() + now.toString(QStringLiteral("yyyyMMdd_"))
        + now.toString(QStringLiteral("hhmmss_zzz_")) + QString::number(GlobalIndex::instance()->next())
        + QLatin1Char('_') + QString::number(pageIndex) + extension;
}
