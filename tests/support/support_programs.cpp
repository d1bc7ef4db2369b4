#include "support_programs.h"

QString SupportPrograms::sleepUntilKilled()
{
    return QStringLiteral(ZR_SLEEP_UNTIL_KILLED);
}
