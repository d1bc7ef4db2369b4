#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QJSEngine;

// The script global "_out" of one template run: the page markup it writes.
// Markup beyond MaximumBytes is refused: the buffer is marked overflowed,
// the writing script gets an exception and its run is stopped, so a template
// that keeps writing fails instead of taking all memory. Cut markup fails
// the run anyway: a script that catches the refusal gains nothing by going on.
class OutputBuffer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumBytes = 64 * 1024 * 1024;

    // The engine running the script gets the exception; none outside scripts.
    explicit OutputBuffer(QJSEngine *engine = nullptr);

    QByteArray data() const { return m_data; }
    // True once markup was refused; the markup is then incomplete.
    bool overflowed() const { return m_overflowed; }

public slots:
    void append(const QString &data);
    void clear() { m_data.clear(); }

private:
    void refuse();

    QJSEngine *m_engine;
    QByteArray m_data;
    bool m_overflowed = false;
};
