#pragma once

#include "error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <memory>

class DataContent;
class ImageBudget;
class RemoteResource;
class VPMLPage;

// What the markups of a document are read with besides themselves; a copy
// may go to any thread.
struct PageReading {
    // Goes to every image that may fail.
    QByteArray fallbackImage;
    // The pictures of images and rich text are decoded within it; none when
    // null.
    std::shared_ptr<ImageBudget> images;
    // The addresses of dynamic images by bind code.
    QMap<QString, QString> dynamicImages;
};

// What reading the markups of one document gave: its pages (deleted with
// this unless a document takes them), the images they need, and the error
// (code 0 when every markup was read). The pages read before a failure stay.
struct DocumentPages {
    DocumentPages() = default;
    ~DocumentPages();
    DocumentPages(const DocumentPages &) = delete;
    DocumentPages &operator=(const DocumentPages &) = delete;

    QVector<VPMLPage *> pages;
    QVector<RemoteResource *> resources;
    Error error;
};

// One document of a print task: its contents (templates with their data, or
// ready markup), the waybill and carrier codes found in the data, the markup
// each content produced, the pages read from it and the images they need.
class PrintDocument
{
public:
    explicit PrintDocument(const QString &documentID);
    ~PrintDocument();

    PrintDocument(const PrintDocument &) = delete;
    PrintDocument &operator=(const PrintDocument &) = delete;

    // One content's markup: as a template wrote it (UTF-8), or as a page sent
    // it (text). The XML reader takes either without converting it first.
    struct Markup {
        Markup(const QByteArray &utf8)
            : utf8(utf8)
        {
        }
        Markup(const QString &text)
            : text(text)
        {
        }
        // Converts UTF-8, past any NUL it holds; null stays null. For messages
        // and tests.
        QString toString() const
        {
            return text.isNull() && !utf8.isNull() ? QString::fromUtf8(utf8.constData(), utf8.size()) : text;
        }

        QByteArray utf8;
        QString text; // null for UTF-8
    };

    // Reads one content object of the request; false (code 17 on the
    // document) when it names neither a template nor ready markup.
    bool addContent(const QJsonObject &content);
    // The markup one content produced, in content order.
    void addMarkup(const Markup &markup);
    // Reads the markups into pages: a page markup starts a page, a layout
    // markup fills the placeholders of the page before it. Fonts the text
    // asks for are added to fontFamilies; fallbackImage goes to every image.
    // The pictures of images and rich text are decoded within images.
    // False with code 15 (unreadable markup) or 16 (layout before any page).
    bool loadPages(QSet<QString> &fontFamilies, QByteArray &fallbackImage,
                   std::shared_ptr<ImageBudget> images = nullptr);

    // The markups and the template URL of each content, copied for reading
    // on another thread.
    struct Markups {
        QVector<Markup> texts;
        QVector<QUrl> templateUrls;
    };
    Markups markupsToRead() const;
    // loadPages without the document, on any thread: touches nothing but
    // its arguments.
    static std::unique_ptr<DocumentPages> readPages(const Markups &markups, const PageReading &reading,
                                                    QSet<QString> &fontFamilies);
    // Takes the pages read, their images and the error; false when reading
    // failed.
    bool takePages(std::unique_ptr<DocumentPages> read);
    // Drops contents, markups, pages and the resources the pages held;
    // identifiers, codes and error stay.
    void clear();
    // Drops the pages and their resources; the markups stay to be read
    // again.
    void clearPages();

    QString documentID() const { return m_documentID; }
    QVector<QString> templateIds() const { return m_templateIds; }
    QString waybillCode() const { return m_waybillCode; }
    // The template URL of the content the waybill code came from.
    QString templateUrl() const { return m_templateUrl; }
    QString cpCode() const { return m_cpCode; }
    QVector<Markup> markups() const { return m_markups; }
    QVector<DataContent *> contents() const { return m_contents; }
    QVector<VPMLPage *> pages() const { return m_pages; }
    // The images the pages need; they live as long as the pages.
    QVector<RemoteResource *> &resources() { return m_resources; }
    Error error() const { return m_error; }
    void setError(const Error &error) { m_error = error; }
    int verifyResult() const { return m_verifyResult; }
    void setVerifyResult(int result) { m_verifyResult = result; }

private:
    // True when the content's waybill code became the document's.
    bool readCodes(const QJsonObject &data);

    QVector<QString> m_templateIds;
    QString m_waybillCode;
    QString m_templateUrl;
    QString m_cpCode;
    QVector<Markup> m_markups;
    QString m_documentID;
    Error m_error;
    QVector<DataContent *> m_contents;
    QVector<VPMLPage *> m_pages;
    QVector<RemoteResource *> m_resources;
    int m_verifyResult = 0;
};
