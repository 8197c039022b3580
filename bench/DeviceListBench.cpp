// Load and save of a long device list (Config.ini with 10,000 and 100,000
// entries in no particular order) through the main window, on the offscreen
// platform with no device library.
#include "app/MainU.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

namespace {

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A Config.ini of count serial and TCP entries in shuffled order, every third
// ticked; written once per size.
QString configWith(int count)
{
    static std::map<int, QString> written;
    if (const auto found = written.find(count); found != written.end())
        return found->second;
    std::vector<QByteArray> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(i % 256, 16).rightJustified(2, '0').toUpper();
        const QByteArray address = i % 2 ? "COM" + QByteArray::number(i / 256 + 1) + ",9600"
                                         : "127." + QByteArray::number(i / 65536) + '.' +
                                               QByteArray::number(i / 256 % 256) + '.' +
                                               QByteArray::number(i % 256) + ",8000";
        lines.push_back(id + ',' + address + (i % 3 ? "=0" : "=1"));
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(12345));
    const QString path = scratch().filePath(QStringLiteral("Config-%1.ini").arg(count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("[Clock]\n");
    for (const QByteArray &line : lines)
        file.write(line + '\n');
    written.emplace(count, path);
    return path;
}

// Program start with the list: the window and its list, as the user waits
// for them.
void BM_StartWithDeviceList(benchmark::State &state)
{
    const QString path = configWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto window = std::make_unique<TfrmMain>(path);
        benchmark::DoNotOptimize(window->deviceList()->count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartWithDeviceList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One save after an add, delete or clear: the whole section rewritten.
void BM_SaveDeviceList(benchmark::State &state)
{
    const QString path = configWith(static_cast<int>(state.range(0)));
    TfrmMain window(path);
    for (auto _ : state)
        window.SaveDeviceList();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveDeviceList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
