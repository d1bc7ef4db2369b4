#pragma once

#include <QWidget>

// A window's widget by object name; a missing one stops the run at once,
// since every check after it would only crash on it.
template<typename T>
T *child(QWidget *window, const char *name)
{
    T *widget = window->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s in the window", name);
    return widget;
}
