/*
 * Forwards both constructors to QMessageBox unchanged; bringToFront shows, raises and activates a
 * widget, and ignores null.
 */
#include "msg_box.h"

MsgBox::MsgBox(QWidget *parent) : QMessageBox(parent) { }

MsgBox::MsgBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons, QWidget *parent,
               Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags)
{
}

void bringToFront(QWidget *widget)
{
    if (!widget)
        return;
    widget->show();
    widget->raise();
    widget->activateWindow();
}
