#pragma once

#include <QFile>

// An output file that is either written whole or not left behind. Writers
// such as the PDF engine and the image handlers pass over short writes,
// so a full disk would leave a truncated file that looks finished; here
// any byte not taken marks the file as failed, and a file that was not
// committed is removed when it goes.
class WholeFile : public QFile
{
public:
    using QFile::QFile;
    ~WholeFile() override;

    // Flushes and closes; true when every byte written reached the file.
    // Otherwise the file is removed.
    bool commit();

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    void discard();

    bool m_failed = false;
    bool m_committed = false;
};
