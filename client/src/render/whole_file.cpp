#include "whole_file.h"

WholeFile::~WholeFile()
{
    if (!m_committed)
        discard();
}

bool WholeFile::commit()
{
    if (!m_failed && flush()) {
        close();
        // Closing flushes nothing more, but may still report an error.
        m_committed = error() == QFileDevice::NoError;
    }
    if (!m_committed)
        discard();
    return m_committed;
}

void WholeFile::discard()
{
    // remove() keeps a file whose buffered bytes cannot be flushed on
    // closing, which is just the file to be rid of.
    close();
    QFile::remove(fileName());
}

qint64 WholeFile::writeData(const char *data, qint64 size)
{
    qint64 done = 0;
    while (!m_failed && done < size) {
        const qint64 count = QFile::writeData(data + done, size - done);
        if (count > 0)
            done += count;
        else
            m_failed = true;
    }
    return m_failed ? -1 : size;
}
