// clockctl: the terminals from the command line, for unattended collection
// and field support.
#include "cli/ClockCtl.h"

#include "device/Halvex.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string missing = Halvex::load(QCoreApplication::applicationDirPath().toStdString());
    if (!missing.empty())
        std::fprintf(stderr, "clockctl: %s\n", missing.c_str());
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return ClockCtl::run(args);
}
