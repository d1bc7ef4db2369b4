#include "printer.h"

#include "configuration.h"

Printer::Printer(const QString &name)
    : PrintTaskQueue(name, nullptr)
    , PrintingConfig(name, Configuration::instance()->settings())
    , m_name(name)
{
}
