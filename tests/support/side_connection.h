/*
 * Opens a second SQLite connection under the fixed name "side" to the given file, so a test can
 * read or change the database beside the code under test. exec and rows prepare the statement and
 * bind values by position. columns and tables inspect the schema. The destructor closes the named
 * connection and removes it.
 */
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QtDebug>

// Statements on a connection of the test's own, as another program would
// open the same SQLite file.
class SideConnection
{
public:
    explicit SideConnection(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        db.open();
    }
    ~SideConnection()
    {
        // Passing false fetches the connection without opening it again.
        QSqlDatabase::database(name(), false).close();
        QSqlDatabase::removeDatabase(name());
    }
    bool exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(name()));
        query.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (!query.exec())
            qWarning() << sql << query.lastError().text();
        // isActive is false after a failed exec, so the result reports success.
        return query.isActive();
    }
    QList<QVariantList> rows(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(name()));
        QList<QVariantList> result;
        query.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        // A failing statement returns an empty list without a warning, the same as a query that
        // matches no rows.
        if (!query.exec())
            return result;
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i));
            result.append(row);
        }
        return result;
    }
    QStringList columns(const QString &table)
    {
        QStringList names;
        for (const QVariantList &row : rows(QStringLiteral("pragma table_info(%1)").arg(table)))
            names.append(row.at(1).toString());
        return names;
    }
    QStringList tables() { return QSqlDatabase::database(name()).tables(); }

private:
    static QString name() { return QStringLiteral("side"); }
};
