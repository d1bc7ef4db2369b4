#pragma once

#include <QString>
#include <QVector>

// One row of the task table, or the document rows of one finished task, as
// the GUI thread hands them over.
struct PrintRecord
{
    struct Document
    {
        QString documentID;
        QString status;
        QString message;
    };

    QString taskID;
    // Whose task it is: sites may use the same task IDs. Empty for a task
    // no page sent, never null (the column is not NULL).
    QString site;
    // A task row: the stored head of the request and the time it came.
    bool isTask = true;
    QString message;
    QString time;
    QVector<Document> documents;
    // Rows already written alone after their transaction was given up.
    int documentsDone = 0;

    qint64 bytes() const;
};
