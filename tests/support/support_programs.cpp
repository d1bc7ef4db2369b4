/*
 * Returns the support programs' paths as compiled in from build-time macros.
 */
#include "support_programs.h"

QString SupportPrograms::sleepUntilKilled()
{
    return QStringLiteral(ZR_SLEEP_UNTIL_KILLED);
}

QString SupportPrograms::startChildrenUntilKilled()
{
    return QStringLiteral(ZR_START_CHILDREN_UNTIL_KILLED);
}
