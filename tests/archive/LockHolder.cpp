// Opens an archive, begins taking one terminal's records and says "held" on
// its standard output; then waits (at most a minute) to be killed.
#include "archive/RecordArchive.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: archive_lock_holder LOCATION TERMINAL\n");
        return 2;
    }
    QString error;
    auto archive = Archive::RecordArchive::open(QString::fromLocal8Bit(argv[1]), &error);
    auto intake = archive
                      ? archive->begin(QString::fromLocal8Bit(argv[2]), QStringLiteral("holder"), 0, &error)
                      : nullptr;
    if (!intake) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
