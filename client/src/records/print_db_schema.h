#pragma once

#include <QString>

class PrintDbConnection;

// The print database's tables and what links their rows. Sites may use the
// same task IDs, so a task row is keyed by its site and task ID, and a
// document row names both. A file of an earlier version (one task row per
// task ID, no sites) is moved to this layout as it opens, in one
// transaction, its rows kept with an empty site; when that fails the file
// stays as it was and is used in its own layout, and the next start tries
// again.
class PrintDbSchema
{
public:
    explicit PrintDbSchema(PrintDbConnection &connection);

    // Creates missing tables and moves an earlier layout on; false when a
    // table could not be made or the file is held (the connection says).
    bool prepare();
    // Whether the rows carry their site: false only in a file that could
    // not be moved on.
    bool hasSites() const { return m_hasSites; }
    // The columns that name a document's task, as SQL: "site, taskID".
    QString taskKey() const;
    // Statements that bind, in order, the row's values and then its site
    // when the rows carry one.
    QString insertTask() const;
    QString insertDocument() const;

private:
    bool createMissingTables();
    bool lacksSites(const QString &table) const;
    // False only on a held file; any other failure leaves the layout as it was.
    bool moveToSites();

    PrintDbConnection &m_connection;
    bool m_hasSites = true;
    // Once a move failed other than on a held file, this run keeps the layout.
    bool m_moveGivenUp = false;
};
