#pragma once

#include "print_task_queue.h"
#include "printing_config.h"

// One printer as the rest of the program sees it: a named task queue and
// the settings group of the same name.
class Printer : public PrintTaskQueue, public PrintingConfig
{
    Q_OBJECT
public:
    explicit Printer(const QString &name);

    QString printerName() const { return m_name; }

private:
    QString m_name;
};
