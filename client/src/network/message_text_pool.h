#pragma once

#include <QByteArray>

// The room of the last large requests' texts, kept for the next ones. A
// large block given back to the heap is soon split by the small blocks
// every connection takes and frees, so each large request in a row would
// take new room, and the heap grow by one for each few; kept aside, the
// next reads into the same pages. Let go once no large request has come
// for the idle release's delay. GUI thread only.
class MessageTextPool
{
public:
    // Texts from this size on are kept.
    static constexpr int KeptFrom = 1024 * 1024;
    // Their room is taken in steps of this size.
    static constexpr int RoomStep = 1024 * 1024;
    // As many as one page has in the large room at once: each of its
    // connections reads into what the last one it finished with left.
    static constexpr int MostKept = 2;

    // An empty array with room for that many bytes at least: a kept one
    // when one is large enough and not more than twice as large.
    static QByteArray take(int bytes);
    // Keeps the text's room for the next, unless someone else still holds
    // the text (a print keeps it) or it is small.
    static void giveBack(QByteArray text);
    // Room kept, in bytes.
    static qint64 keptBytes();
    // Lets go of what is kept.
    static void release();
};
