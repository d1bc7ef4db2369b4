#pragma once

#include <QTextDocument>

class QPaintDevice;

// A rich-text document for HTML from outside: images and style sheets come
// from data URLs only. Local files, Qt resources and every other name stay
// unresolved; an image without data paints nothing.
class DataUrlTextDocument : public QTextDocument
{
public:
    // Laid out for the device, so fonts and images get its resolution.
    explicit DataUrlTextDocument(QPaintDevice *device);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
