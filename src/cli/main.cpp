#include "cli/ListCommand.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmar"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    return Cli::run(QCoreApplication::arguments());
}
