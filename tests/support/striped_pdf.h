#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

// A PDF of pages 100 x 150 mm, each divided into as many upright stripes as
// it has pages; page i has stripe i filled black, the rest white.
inline QByteArray stripedPdf(int pageCount)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(100, 150), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    const QRect page = painter.viewport();
    const double stripe = double(page.width()) / pageCount;
    for (int index = 0; index < pageCount; ++index) {
        if (index > 0)
            writer.newPage();
        painter.fillRect(QRectF(index * stripe, 0, stripe, page.height()), Qt::black);
    }
    painter.end();
    return bytes;
}
