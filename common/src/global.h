#pragma once

#include <QString>

// Process-wide helpers over folders and machine facts. Holds no objects.
class Global
{
public:
    // The folder every working file of the program hangs off (log,
    // resources, temp, output, dumps, ...): $ZRPRINT_HOME when set, else the
    // executable's folder when writable, else the per-user data folder.
    static QString programPath();

    // Full path of "zr_print.ini"; moves the file out of the older folder
    // on the way when one is found.
    static QString configFilePath();
};
