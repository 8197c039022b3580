// The search end to end: the dialog over the main window, the real device
// library and the emulator, on loopback addresses 127.0.0.x and on two
// pseudo-terminals mapped as COM ports.
#include "SearchSupport.h"

#include "app/MainU.h"
#include "device/Halvex.h"
#include "platform/AppDir.h"
#include "platform/testing/DialogRecorder.h"
#include "search/SearchRules.h"
#include "sim/Simulator.h"
#include "tests/support/SubnetPortHold.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>
#include <stdexcept>

namespace {

// Runs the search dialog against emulated terminals and compares the closing report with the main
// window's device list. The library is loaded and the COM directory set once; init then builds a
// fresh simulator, dialog recorder and main window for each test row. A test adds its terminals
// first, opens the dialog, fills one page and starts the scan through runToTheReport. The recorder
// and the list are read only after that wait, because the scan runs on a worker thread.
QStringList listed(const TfrmMain &window)
{
    QStringList out;
    for (int row = 0; row < window.deviceList()->count(); ++row) {
        const QListWidgetItem *item = window.deviceList()->item(row);
        // The check state becomes part of the text, so one comparison covers both: an unticked
        // "01,COM3,9600" is listed as "01,COM3,9600=0".
        out << item->text() + (item->checkState() == Qt::Checked ? "=1" : "=0");
    }
    return out;
}

constexpr int kScanTimeoutMs = 30000;

static_assert(testsupport::SubnetPortHold::kFirstHost == SearchRules::kFirstHost &&
              testsupport::SubnetPortHold::kLastHost == SearchRules::kLastHost);

} // namespace

class SearchE2eTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<sim::Simulator> m_sim;
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<TfrmMain> m_window;

    TdlgSearchPort *open()
    {
        auto *d = new TdlgSearchPort(*m_window);
        d->show();
        // A live terminal answers within it however loaded the machine (the
        // dialog's own figure for a reliable answer); a silent device number
        // is waited out once a probe.
        d->edDelay->setEditText("1000");
        return d;
    }
    // Terminal 01 at 127.0.0.5 and 127.0.0.77 on one port, held on every
    // other address of the scan; null when no port could be had. Another
    // program may take the port at some address before the hold does: the
    // emulator then starts again on another.
    std::unique_ptr<testsupport::SubnetPortHold> twoTerminalsOnOnePort(int &port)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            m_sim = std::make_unique<sim::Simulator>();
            try {
                port = m_sim->addTcp("127.0.0.5", 0, {1});
                m_sim->addTcp("127.0.0.77", port, {1});
            } catch (const std::runtime_error &) {
                continue;
            }
            auto hold = std::make_unique<testsupport::SubnetPortHold>(port, std::set<int>{5, 77});
            if (hold->held())
                return hold;
        }
        return nullptr;
    }
    void runToTheReport(TdlgSearchPort *d)
    {
        d->btnOK->click();
        QTRY_VERIFY_WITH_TIMEOUT(idle(*d) && !d->hasRunningWorker(), kScanTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // An empty string means success; otherwise the returned text serves as the failure
        // message.
        const std::string missing = Halvex::load(AppDir::programDir().toStdString());
        QVERIFY2(missing.empty(), missing.c_str());
        QVERIFY(QDir().mkpath(m_dir.filePath("com")));
        qputenv("HALVEX_COM_DIR", m_dir.filePath("com").toUtf8());
    }

    void init()
    {
        m_sim = std::make_unique<sim::Simulator>();
        QFile f(m_dir.filePath("Config.ini"));
        // Truncating drops whatever an earlier row left in the file. It must be written and closed
        // before the main window is built on its path.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Clock]\n");
        f.close();
        m_dialogs = std::make_unique<DialogRecorder>();
        m_window = std::make_unique<TfrmMain>(m_dir.filePath("Config.ini"));
    }
    void cleanup()
    {
        // Reverse order of creation: the recorder and the simulator are still there while the
        // window is being destroyed.
        m_window.reset();
        m_dialogs.reset();
        m_sim.reset();
    }

    void subnetScanFindsTheTwoTerminals_data()
    {
        QTest::addColumn<bool>("fast");
        QTest::newRow("one by one") << false;
        QTest::newRow("fast") << true;
    }
    void subnetScanFindsTheTwoTerminals()
    {
        QFETCH(bool, fast);
        int port = 0;
        const auto hold = twoTerminalsOnOnePort(port);
        QVERIFY(hold);
        TdlgSearchPort *d = open();
        // The typed host plays no part with all addresses ticked.
        useNet(*d, "127.0.0.200", QString::number(port), "00", "01");
        d->chb_allip->setChecked(true);
        d->chb_fastscan->setChecked(fast);
        runToTheReport(d);
        QCOMPARE(m_dialogs->boxes.size(), size_t(1));
        QCOMPARE(m_dialogs->last().text, QStringLiteral("找到2个设备, 是否加入设备列表? "));
        QCOMPARE(listed(*m_window), QStringList({QStringLiteral("01,127.0.0.5,%1=0").arg(port),
                                                 QStringLiteral("01,127.0.0.77,%1=0").arg(port)}));
    }

    void serialScanOfAllPortsFindsTheTerminalsOnBothPtys()
    {
        const std::string com = m_dir.filePath("com").toStdString();
        // Each pty answers for one number only, so scanning 01 to 02 on two ports should list two
        // entries, not four.
        m_sim->addPty("COM3", {1}, com);
        m_sim->addPty("COM4", {2}, com);
        TdlgSearchPort *d = open();
        // The list read at creation names the mapped ports.
        QVERIFY(d->cbPort->findText("COM3") >= 0);
        QVERIFY(d->cbPort->findText("COM4") >= 0);
        // Only those two are scanned: no real port of the test machine is touched.
        useSerial(*d, {"COM3", "COM4"}, -1, "01", "02");
        // The selected index is -1, so the scan can only get its ports from this box being ticked.
        d->cbTestAllPort->setChecked(true);
        runToTheReport(d);
        QCOMPARE(m_dialogs->last().text, QStringLiteral("找到2个设备, 是否加入设备列表? "));
        QCOMPARE(listed(*m_window), QStringList({"01,COM3,9600=0", "02,COM4,9600=0"}));
    }

    void malformedAddressesProbeNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allAddresses");
        QTest::newRow("host over 255") << "127.0.0.300" << false;
        QTest::newRow("two dots") << "127.0.0" << false;
        QTest::newRow("two dots, all addresses") << "127.0.0" << true;
        QTest::newRow("field over 255, all addresses") << "127.0.256.1" << true;
    }
    void malformedAddressesProbeNothing()
    {
        QFETCH(QString, address);
        QFETCH(bool, allAddresses);
        const int port = m_sim->addTcp("127.0.0.1", 0, {0, 1});
        TdlgSearchPort *d = open();
        useNet(*d, address, QString::number(port), "00", "01");
        d->chb_allip->setChecked(allAddresses);
        runToTheReport(d);
        QCOMPARE(m_dialogs->last().text, QStringLiteral("没有找到设备. "));
        // The report alone can't tell a probe that failed from one never made; the connection
        // count can.
        QCOMPARE(m_sim->stats().connections, uint64_t(0));
    }
};

QTEST_MAIN(SearchE2eTest)
#include "SearchE2eTest.moc"
