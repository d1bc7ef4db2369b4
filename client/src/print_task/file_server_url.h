#pragma once

#include <QString>

// The URL under which the local file server hands out a file of the output
// folder, as the page that asked will reach it: the request's scheme and
// host, the port of the server behind that scheme, and the file's name. A
// file the page cannot reach that way (no server for the scheme, no scheme
// or host) is named by its path instead.
QString fileServerUrl(const QString &path, const QString &scheme, const QString &host, quint16 httpPort,
                      quint16 httpsPort);
