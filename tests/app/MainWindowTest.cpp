// The main window frame and its device list against a real Config.ini in a
// temporary folder, with message boxes answered by a recorder.
#include "app/DeviceListFile.h"
#include "app/MainU.h"
#include "platform/testing/DialogRecorder.h"
#include "tests/pages/PageTestSupport.h"
#include "tests/support/FakeHalvex.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

// An entry as the list shows it: its text and its tick.
using Entry = DeviceListEntry;

namespace QTest {
// QCOMPARE calls this to print entries that differ, for example "01,COM1,9600 [x]". The caller
// frees the result with delete[], so it has to come from qstrdup. The specialization must stand
// before the first comparison of entries.
template <>
char *toString(const Entry &e)
{
    return qstrdup(QStringLiteral("%1%2").arg(e.text, e.ticked ? " [x]" : " [ ]").toUtf8().constData());
}
} // namespace QTest

// Qt Test runs all private slots on one object of this class, with init and cleanup around each
// test and each data row. A typical test writes Config.ini, builds a window on it, works the
// controls by object name, and then compares the list, the count label, the file and the recorded
// message boxes. The file has to be written before the window is built, since the list is loaded
// during construction.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the run, so a file left by one test would be seen by the next if init
    // did not remove it.
    QTemporaryDir m_dir;
    // Made anew for each test, so box counts start from zero.
    std::unique_ptr<DialogRecorder> m_dialogs;

    QString configPath() const { return m_dir.filePath("Config.ini"); }
    // The file is closed when the function returns, so its content is complete before a window
    // reads it. A failed QVERIFY here leaves only this helper; the calling test is marked as
    // failed but runs on.
    void writeConfig(const QByteArray &content)
    {
        QFile f(configPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // The marker for an unopened file keeps a missing file apart from an empty one in comparisons.
    QByteArray readConfig() const
    {
        QFile f(configPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Reads the widget's rows from top to bottom, so comparing the result checks the order as well
    // as the texts and ticks.
    static QList<Entry> entries(const TfrmMain &w)
    {
        QList<Entry> list;
        for (int row = 0; row < w.deviceList()->count(); ++row) {
            const QListWidgetItem *item = w.deviceList()->item(row);
            list.append({item->text(), item->checkState() == Qt::Checked});
        }
        return list;
    }
    // Looks the control up by both type and object name, so changing either in the window breaks
    // the tests that use it. A miss ends the whole run with the name, rather than letting a test
    // go on with a null pointer.
    template <class T>
    static T *control(const TfrmMain &w, const char *name)
    {
        T *c = w.findChild<T *>(QString::fromLatin1(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    static QString countLabel(const TfrmMain &w) { return control<QLabel>(w, "Label4")->text(); }
    // Adds a device as a user would, through the fields and the button. The click runs its
    // handlers before it returns, so callers can check the results at once. The combo box is not
    // editable, so a baud rate it does not offer would leave the old choice in place without any
    // error.
    static void addDevice(TfrmMain &w, const QString &number, int port = 1, const QString &baud = "9600")
    {
        control<QLineEdit>(w, "Edit3")->setText(number);
        control<QSpinBox>(w, "SpinEdit6")->setValue(port);
        control<QComboBox>(w, "ComboBox2")->setCurrentText(baud);
        control<QPushButton>(w, "Button1")->click();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(configPath());
        m_dialogs = std::make_unique<DialogRecorder>();
    }
    // Drops the recorder before the next init makes another. Without this, the assignment in init
    // would construct the new one while the old one still lived.
    void cleanup() { m_dialogs.reset(); }

    // No Config.ini exists here, so this also covers a first start: the list is empty, the label
    // has its load form with 0, and no file is needed for the defaults.
    void frameHasTwelvePagesInOrderAndStartsOnTheDevicePage()
    {
        TfrmMain w(configPath());
        const QStringList captions = {"设备管理", "工作模式", "扩展工作模式", "系统工作模式",
                                      "响铃控制", "授权卡登记", "时间段与权限", "实时读记录",
                                      "机具状态", "控制电锁", "记录读取", "机具参数"};
        QTabWidget *pages = control<QTabWidget>(w, "PageControl1");
        QCOMPARE(pages->count(), captions.size());
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(pages->tabText(i), captions[i]);
            // Object names count from zero like the tab index, and tabSheet must return the same
            // widget for that index.
            QCOMPARE(pages->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i));
            QCOMPARE(w.tabSheet(i), pages->widget(i));
        }
        // Twelve pages have the indexes 0 to 11, so 12 is the first one out of range and gives
        // null.
        QCOMPARE(w.tabSheet(12), nullptr);
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(w.objectName(), QStringLiteral("frmMain"));
        QCOMPARE(w.windowTitle(), QStringLiteral("623功能测试"));
        QCOMPARE(control<QLineEdit>(w, "Edit3")->text(), QStringLiteral("01"));
        QCOMPARE(control<QLineEdit>(w, "Edit3")->maxLength(), 4);
        QCOMPARE(control<QSpinBox>(w, "SpinEdit6")->value(), 1);
        QCOMPARE(control<QSpinBox>(w, "SpinEdit6")->maximum(), 256);
        QCOMPARE(control<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("9600"));
        QVERIFY(!control<QComboBox>(w, "ComboBox2")->isEditable());
        QVERIFY(control<QCheckBox>(w, "CheckBox3")->isChecked());
        QVERIFY(!control<QCheckBox>(w, "CheckBox1")->isChecked());
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(共0台)"));
    }

    // The saved device is ticked, so a start that contacted ticked devices would show up. The fake
    // is made before the window in order to record calls from its constructor too.
    void startContactsNoDevice()
    {
        writeConfig("[Clock]\n01,COM1,9600=1\n");
        FakeHalvex fake;
        TfrmMain w(configPath());
        QVERIFY(fake.calls().empty());
    }

    // The values follow the tick rule: 2 ticks, while 0, an empty value and "abc" do not. The keys
    // are out of order on purpose, so a tick left at its old row while the texts are sorted would
    // show. The key in [Other] must not become an entry.
    void loadSortsEntriesAndKeepsEachTickWithItsKey()
    {
        writeConfig("[Other]\nx=1\n"
                    "[Clock]\n"
                    "0B,COM1,9600=1\n"
                    "02,COM1,9600=2\n"
                    "0a,COM3,19200=0\n"
                    "01,192.168.23.232,8000=\n"
                    "01,COM1,9600=abc\n"
                    "03,COM1,9600=1\n");
        TfrmMain w(configPath());
        const QList<Entry> expected = {{"01,192.168.23.232,8000", false}, {"01,COM1,9600", false},
                                       {"02,COM1,9600", true},            {"03,COM1,9600", true},
                                       {"0a,COM3,19200", false},          {"0B,COM1,9600", true}};
        QCOMPARE(entries(w), expected);
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(共6台)"));
        QVERIFY(m_dialogs->boxes.empty());
    }

    // Adding 03 rewrites the whole section, which turns the bare key into "01,COM3,9600=0". The
    // entry is therefore not lost at the first save.
    void lineWithoutEqualsSignIsAnUntickedEntryWrittenBack()
    {
        writeConfig("[Clock]\n02,COM1,9600=1\n01,COM3,9600\n");
        TfrmMain w(configPath());
        QCOMPARE(entries(w), (QList<Entry>{{"01,COM3,9600", false}, {"02,COM1,9600", true}}));
        addDevice(w, "03");
        QCOMPARE(readConfig(), QByteArray("[Clock]\n01,COM3,9600=0\n02,COM1,9600=1\n03,COM1,9600=0\n"));
    }

    void configThatIsNotARegularFileIsRefusedAndSaid()
    {
        // A FIFO would hold an ordinary open until something wrote to it: the
        // window would never appear.
        QVERIFY(::mkfifo(QFile::encodeName(configPath()).constData(), 0600) == 0);
        TfrmMain w(configPath());
        QVERIFY(entries(w).isEmpty());
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(共0台)"));
        QCOMPARE(m_dialogs->boxes.size(), size_t(1));
        QCOMPARE(m_dialogs->last().text,
                 QStringLiteral("Unable to read %1: not a regular file.").arg(configPath()));
        // Saving must refuse the FIFO as well, and must not replace it with a regular file.
        addDevice(w, "01");
        QCOMPARE(m_dialogs->last().text, QStringLiteral("Unable to write to %1.").arg(configPath()));
        QVERIFY(!QFileInfo(configPath()).isFile());
        QFile::remove(configPath());
    }

    void longListLoadsSortedWithEachTick()
    {
        // Written in reverse order, every third ticked: the list shows it
        // sorted, each entry with its own tick.
        QByteArray content = "[Clock]\n";
        QList<Entry> expected;
        for (int i = 0; i < 3000; ++i) {
            const QString text = QStringLiteral("%1,127.0.%2.%3,8000").arg(i % 256, 2, 16, QChar('0')).toUpper()
                                     .arg(i / 256).arg(i % 256);
            expected.append({text, i % 3 == 0});
        }
        for (auto it = expected.crbegin(); it != expected.crend(); ++it)
            content += it->text.toUtf8() + (it->ticked ? "=1\n" : "=0\n");
        // Plain text comparison matches the list's order here only because all letters are upper
        // case; mixed case would need the list's own comparison.
        std::sort(expected.begin(), expected.end(),
                  [](const Entry &a, const Entry &b) { return a.text < b.text; });
        writeConfig(content);
        TfrmMain w(configPath());
        QCOMPARE(entries(w), expected);
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(共3000台)"));
    }

    // An unclosed "[broken" does not end the section, so the line after it still loads. The
    // carriage return must not spoil the value 1 of the line before. The odd lines inside [Clock]
    // may or may not become entries, which is why this asks for single entries instead of
    // comparing the whole list.
    void malformedFileLoadsWhatItCan()
    {
        writeConfig("garbage before any section\n"
                    "[Clock]\n"
                    "no equals sign here\n"
                    "02,COM1,9600=1\r\n"
                    "; a comment=1\n"
                    "[broken\n"
                    "01,COM1,9600=0\n"
                    "[Other]\n"
                    "05,COM1,9600=1\n");
        TfrmMain w(configPath());
        const QList<Entry> list = entries(w);
        QVERIFY(list.contains(Entry{"02,COM1,9600", true}));
        QVERIFY(list.contains(Entry{"01,COM1,9600", false}));
        QVERIFY(!list.contains(Entry{"05,COM1,9600", true}));
        QVERIFY(m_dialogs->boxes.empty());
    }

    // Starts without a file, so the first add has to create it. The label changes to its short
    // form with that add.
    void addSavesTheWholeSectionInListOrderWithTicks()
    {
        TfrmMain w(configPath());
        addDevice(w, "02");
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(1)台"));
        // A tick set by hand reaches the file only with the next change.
        w.deviceList()->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(readConfig(), QByteArray("[Clock]\n02,COM1,9600=0\n"));
        // This add saves the ticks the list holds at that moment, so 02 goes from 0 to 1 in the
        // file although only 01 was added.
        addDevice(w, "01");
        addDevice(w, "0a", 12, "57600");
        QCOMPARE(readConfig(),
                 QByteArray("[Clock]\n01,COM1,9600=0\n02,COM1,9600=1\n0a,COM12,57600=0\n"));
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(3)台"));
        QVERIFY(m_dialogs->boxes.empty());
    }

    // The refused add still refreshes the label: it shows the changed form with 1, not the form
    // used after loading. The entry keeps its original spelling and tick.
    void duplicateAddIgnoresCaseAndChangesNothing()
    {
        writeConfig("[Clock]\n0A,COM1,9600=1\n");
        TfrmMain w(configPath());
        const QByteArray before = readConfig();
        addDevice(w, "0a");
        QCOMPARE(m_dialogs->boxes.size(), size_t(1));
        QCOMPARE(m_dialogs->last().text, QStringLiteral("设备已经存在，请重新增加其它机号"));
        QVERIFY(m_dialogs->last().buttons == Dialogs::Buttons::Ok);
        QCOMPARE(entries(w), (QList<Entry>{{"0A,COM1,9600", true}}));
        QCOMPARE(readConfig(), before);
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(1)台"));
        // Another port is another device.
        addDevice(w, "0a", 2);
        QCOMPARE(entries(w).size(), 2);
    }

    // Removal goes by the highlight, not by the tick: 01 and 02 are both ticked, and only the
    // highlighted 02 goes. Loading highlights nothing, so the first click has nothing to act on.
    void deleteRemovesOnlyTheHighlightedEntry()
    {
        writeConfig("[Clock]\n01,COM1,9600=1\n02,COM1,9600=1\n03,COM1,9600=0\n");
        TfrmMain w(configPath());
        QPushButton *remove = control<QPushButton>(w, "Button2");

        remove->click(); // nothing highlighted: nothing happens, nothing written
        QCOMPARE(entries(w).size(), 3);
        QCOMPARE(readConfig(), QByteArray("[Clock]\n01,COM1,9600=1\n02,COM1,9600=1\n03,COM1,9600=0\n"));

        w.deviceList()->setCurrentRow(1);
        QCOMPARE(w.highlightedEntry(), QStringLiteral("02,COM1,9600"));
        remove->click();
        QCOMPARE(readConfig(), QByteArray("[Clock]\n01,COM1,9600=1\n03,COM1,9600=0\n"));
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(2)台"));
        // The highlight must not move on to a neighbour, or a second click would delete a device
        // the user had not chosen.
        QCOMPARE(w.highlightedEntry(), QString());
        remove->click(); // the highlight went with the entry
        QCOMPARE(entries(w).size(), 2);
    }

    // The header goes along with its keys, so the file must not contain even an empty [Clock],
    // while [Other] stays.
    void clearErasesTheSectionAndKeepsOtherSections()
    {
        writeConfig("[Clock]\n01,COM1,9600=1\n[Other]\nx=1\n");
        TfrmMain w(configPath());
        control<QPushButton>(w, "Button17")->click();
        QVERIFY(entries(w).isEmpty());
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(0)台"));
        QVERIFY(!readConfig().contains("Clock"));
        QVERIFY(readConfig().contains("[Other]\nx=1"));

        // Clearing an empty list still rewrites the file.
        writeConfig("[Clock]\n");
        control<QPushButton>(w, "Button17")->click();
        QVERIFY(!readConfig().contains("Clock"));
    }

    // The box starts unticked, so the first click ticks all entries and the second unticks all,
    // including 01, which was ticked on loading. The earlier ticks are not restored.
    void selectAllTicksAndUnticksWithoutSaving()
    {
        writeConfig("[Clock]\n01,COM1,9600=1\n02,COM1,9600=0\n03,COM1,9600=0\n");
        TfrmMain w(configPath());
        const QByteArray before = readConfig();
        QCheckBox *all = control<QCheckBox>(w, "CheckBox1");
        all->click();
        QCOMPARE(w.tickedEntries(), (QStringList{"01,COM1,9600", "02,COM1,9600", "03,COM1,9600"}));
        all->click();
        QVERIFY(w.tickedEntries().isEmpty());
        QCOMPARE(readConfig(), before);
    }

    // The result counts only new entries: "0a" matches the saved "0A", which keeps its spelling
    // and tick, so two of the three are added. They are placed in sorted order whatever order they
    // were given in.
    void foundEntriesAreMergedUntickedWithoutSaving()
    {
        writeConfig("[Clock]\n0A,COM1,9600=1\n");
        TfrmMain w(configPath());
        const int added = w.addFoundEntries({"0a,COM1,9600", "02,127.0.0.2,8000", "01,COM2,9600"});
        QCOMPARE(added, 2);
        const QList<Entry> expected = {{"01,COM2,9600", false}, {"02,127.0.0.2,8000", false},
                                       {"0A,COM1,9600", true}};
        QCOMPARE(entries(w), expected);
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(3)台"));
        QCOMPARE(readConfig(), QByteArray("[Clock]\n0A,COM1,9600=1\n"));
    }

    // A failed save does not roll the list back: the added entry stays and the deleted one stays
    // away, each with one message box. The list and the file therefore differ from then on.
    void refusedWriteReportsThePathAndKeepsTheList()
    {
        // The folder of Config.ini turns into a plain file after the start, so
        // that every write fails, for root too.
        QTemporaryDir dir;
        const QString folder = dir.filePath("site");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/Config.ini";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Clock]\n01,COM1,9600=1\n");
        }
        // The window must load before the folder is removed, as the entry 01 has to come from the
        // file.
        TfrmMain w(path);
        QVERIFY(QDir(folder).removeRecursively());
        {
            // A plain file under the folder's name makes the path below it impossible to open,
            // whatever rights the user has.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        addDevice(w, "02");
        QCOMPARE(m_dialogs->boxes.size(), size_t(1));
        QCOMPARE(m_dialogs->last().text, QStringLiteral("Unable to write to %1.").arg(path));
        QCOMPARE(entries(w), (QList<Entry>{{"01,COM1,9600", true}, {"02,COM1,9600", false}}));
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(2)台"));

        w.deviceList()->setCurrentRow(0);
        control<QPushButton>(w, "Button2")->click();
        QCOMPARE(m_dialogs->boxes.size(), size_t(2));
        QCOMPARE(entries(w), (QList<Entry>{{"02,COM1,9600", false}}));
        QCOMPARE(countLabel(w), QStringLiteral("选择设备(1)台"));
    }

    // Rows with an error expect the text to stay as typed. The box shows the conversion message
    // with a full stop added, which the plain routine's own message does not have.
    void stepper_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        QTest::newRow("FE up") << "FE" << true << "FF" << "";
        QTest::newRow("FF up wraps") << "FF" << true << "00" << "";
        QTest::newRow("00 down wraps") << "00" << false << "FF" << "";
        QTest::newRow("lower case up") << "0a" << true << "0B" << "";
        QTest::newRow("four digits down") << "1A2B" << false << "1A2A" << "";
        QTest::newRow("four digits up") << "1A2B" << true << "00" << "";
        QTest::newRow("0100 down") << "0100" << false << "FF" << "";
        QTest::newRow("empty") << "" << true << "" << "'$' is not a valid integer value.";
        QTest::newRow("no number") << "zz" << false << "zz" << "'$zz' is not a valid integer value.";
    }

    // Up and Down in the field step it as the buttons do.
    void stepperKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up") << "0a" << int(Qt::Key_Up) << "0B";
        QTest::newRow("down wraps") << "00" << int(Qt::Key_Down) << "FF";
    }
    // Lower case and wrapping show that the keys use the same routine as the buttons. The window
    // is not shown, as Qt Test sends the key to the field itself.
    void stepperKeys()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, expected);
        TfrmMain w(configPath());
        QLineEdit *edit = control<QLineEdit>(w, "Edit3");
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key(key));
        QCOMPARE(edit->text(), expected);
        QVERIFY(m_dialogs->boxes.empty());
    }
    // One body serves both directions, with the row choosing the button. An empty error column
    // means that no box may appear.
    void stepper()
    {
        QFETCH(QString, text);
        QFETCH(bool, up);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        TfrmMain w(configPath());
        QLineEdit *edit = control<QLineEdit>(w, "Edit3");
        edit->setText(text);
        QTest::mouseClick(control<QToolButton>(w, up ? "SpinButton2Up" : "SpinButton2Down"), Qt::LeftButton);
        QCOMPARE(edit->text(), expected);
        if (error.isEmpty()) {
            QVERIFY(m_dialogs->boxes.empty());
        } else {
            QCOMPARE(m_dialogs->boxes.size(), size_t(1));
            QCOMPARE(m_dialogs->last().text, error);
        }
    }

    // The codes 0, 1 and 2 have texts of their own; other values, negative ones included, share
    // one text. The number is appended in each case, so 5 and -3 can still be told apart.
    void resultCodeTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << 0 << "操作成功,0";
        QTest::newRow("failure") << 1 << "操作失败,1";
        QTest::newRow("parameter") << 2 << "参数错误,2";
        QTest::newRow("other") << 5 << "其它错误,5";
        QTest::newRow("negative") << -3 << "其它错误,-3";
    }
    void resultCodeTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        TfrmMain w(configPath());
        w.ShowResultCode(code);
        QCOMPARE(w.statusLine()->text(), text);
        // Overwrites the text first, because the next check would otherwise pass on what the
        // member function left behind. The plain routine is given no window and must still reach
        // this status line.
        w.showStatus("x");
        ::ShowResultCode(code); // the plain routine the pages call
        QCOMPARE(w.statusLine()->text(), text);
    }

    void longStatusTextWrapsInsideThePanel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a message of two lines") << "请先选择设备读出工作模式，每项都选定后再设置";
        QTest::newRow("far too long for the panel") << QString(400, QChar(u'长'));
    }
    // The window is shown at a fixed size because the heights compared here mean something only
    // once the layout has run. The panel must keep its size while the label grows, and the device
    // list must remain taller than the label.
    void longStatusTextWrapsInsideThePanel()
    {
        QFETCH(QString, text);
        TfrmMain w(configPath());
        w.resize(900, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget *panel = control<QWidget>(w, "Panel1");
        QLabel *status = w.statusLine();
        // Both sizes are taken after the window is exposed and before the text changes, so they
        // are the state to compare with.
        const QSize panelBefore = panel->size();
        const int oneLine = status->height();
        w.showStatus(text);
        // The label takes the height its text needs at its width, up to a
        // cap; whatever the cap cuts stays in the tool tip.
        QTRY_VERIFY(status->height() >= std::min(status->heightForWidth(status->width()),
                                                 status->maximumHeight()));
        QVERIFY(status->height() > oneLine);
        QCOMPARE(panel->size(), panelBefore);
        QCOMPARE(status->toolTip(), text);
        QVERIFY(w.deviceList()->height() > status->height());
    }

    // Qt Test calls the data function before init, so no recorder is alive while this window
    // exists. It serves only to name each row after its tab, so that a failure tells which page it
    // is on.
    void everyFocusableControlHasAnAccessibleName_data()
    {
        QTest::addColumn<int>("page");
        TfrmMain w(configPath());
        for (int page = 0; page < TfrmMain::kPageCount; ++page)
            QTest::newRow(qPrintable(w.pageControl()->tabText(page))) << page;
    }
    void everyFocusableControlHasAnAccessibleName()
    {
        QFETCH(int, page);
        TfrmMain w(configPath());
        w.pageControl()->setCurrentIndex(page);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Maps each control to the text of the label that names it. A label knows its buddy but a
        // control does not know its label, so the map is built once, before the controls are
        // walked.
        QHash<const QWidget *, QString> labelOf;
        for (const QLabel *label : w.findChildren<QLabel *>()) {
            if (label->buddy())
                labelOf.insert(label->buddy(), label->text());
        }
        // The name a screen reader announces: set outright, the caption of a
        // button or check box, or the text of the label whose buddy it is.
        // (The accessibility layer alone would fall back to a spin box's value.)
        const auto nameOf = [&](const QWidget *widget) {
            if (!widget->accessibleName().isEmpty())
                return widget->accessibleName();
            if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && !button->text().isEmpty())
                return button->text();
            // The tab bar is created inside the tab widget, so it takes the name set on that
            // parent.
            if (const auto *bar = qobject_cast<const QTabBar *>(widget))
                return bar->parentWidget() ? bar->parentWidget()->accessibleName() : QString();
            return labelOf.value(widget);
        };
        int checked = 0;
        for (QWidget *widget : w.findChildren<QWidget *>()) {
            // Controls on the other pages are not visible and are skipped, which is why each page
            // needs a row of its own.
            if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus))
                continue;
            // The edit inside a spin box or combo box is part of that control.
            if (qobject_cast<QAbstractSpinBox *>(widget->parentWidget()) ||
                qobject_cast<QComboBox *>(widget->parentWidget()))
                continue;
            QVERIFY2(!nameOf(widget).trimmed().isEmpty(),
                     qPrintable(QStringLiteral("%1 (%2) in %3")
                                    .arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className()),
                                         widget->parentWidget() ? widget->parentWidget()->objectName() : QString())));
            ++checked;
        }
        // Guards against a pass with nothing checked, as when the filters above skip too much.
        QVERIFY(checked >= 4); // the page's own, the tab bar, "全选" and the list
    }

    // Walks the focus chain from Edit3 and notes the listed names in the order they first appear.
    // The chain also holds pages, labels and inner parts of controls, which are passed over
    // because their names are not listed.
    void tabOrderWalksTheSettingsThenTheDevicePanel()
    {
        TfrmMain w(configPath());
        // Each field of the device page is followed by its own button.
        const QStringList order = {"Edit3",     "SpinEdit6", "ComboBox2",   "Button1", "Button2",  "Button17",
                                   "Button20",  "CheckBox3", "Edit10",      "Button27", "Edit13",  "btnChgDevNo",
                                   "Edit9",     "Button29",  "Edit2",       "Edit1",    "Button4", "Edit8",
                                   "Button13",  "CheckBox1", "devchlist"};
        QStringList seen;
        QWidget *widget = control<QWidget>(w, "Edit3");
        // The chain is a ring without an end, so the step limit stops the walk when a listed
        // control is missing. The comparison below then fails and shows what was found.
        for (int i = 0; i < 4000 && seen.size() < order.size(); ++i, widget = widget->nextInFocusChain()) {
            if (order.contains(widget->objectName()) && !seen.contains(widget->objectName()))
                seen << widget->objectName();
        }
        QCOMPARE(seen.join(' '), order.join(' '));
    }

    // Focus is first put on another button, so that finding it in the number field proves the
    // click moved it. The window must be active, as otherwise no widget of it has the focus. The
    // stepper buttons stay out of the Tab order, since the field handles the arrow keys.
    void stepperHandsFocusToTheNumberField()
    {
        TfrmMain w(configPath());
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        control<QPushButton>(w, "Button1")->setFocus();
        QVERIFY(!(control<QToolButton>(w, "SpinButton2Up")->focusPolicy() & Qt::TabFocus));
        QTest::mouseClick(control<QToolButton>(w, "SpinButton2Up"), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), control<QWidget>(w, "Edit3"));
    }

    // The device list, its file and the number field touch no device: they
    // work while a download or the loop holds the current device.
    void deviceListWorksWhileTheDeviceIsHeld_data()
    {
        addDeviceHoldRows();
    }
    void deviceListWorksWhileTheDeviceIsHeld()
    {
        QFETCH(DeviceHold, hold);
        PageFixture f({"01,127.0.0.1,8000=1", "03,COM1,9600=0"});
        makeCurrent(f);
        f.highlight("03,COM1,9600");
        // The steps build on each other: 0a becomes 0B, and port 2 with the unchanged baud rate
        // gives "0B,COM2,9600". The delete that follows must still act on 03, so adding an entry
        // must leave the highlight where it was.
        whileDeviceHeld(f, hold, [&] {
            f.control<QLineEdit>("Edit3")->setText("0a");
            f.control<QToolButton>("SpinButton2Up")->click();
            f.control<QSpinBox>("SpinEdit6")->setValue(2);
            f.control<QPushButton>("Button1")->click();
            f.control<QPushButton>("Button2")->click();
        });
        QVERIFY(!toldToWait(f));
        QCOMPARE(f.control<QLineEdit>("Edit3")->text(), QStringLiteral("0B"));
        QCOMPARE(entries(*f.window), (QList<Entry>{{"01,127.0.0.1,8000", true}, {"0B,COM2,9600", false}}));
        QFile file(f.configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Clock]\n01,127.0.0.1,8000=1\n0B,COM2,9600=0\n"));
        // The same file object is opened again below, and opening one that is already open fails.
        file.close();

        // Clearing gets a hold of its own, so that the file could be checked between the two.
        whileDeviceHeld(f, hold, [&] { f.control<QPushButton>("Button17")->click(); });
        QVERIFY(!toldToWait(f));
        QVERIFY(entries(*f.window).isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("Clock"));
    }

    // A screen-reader user ticks the devices of a batch command through the
    // entries' accessibility interface: the tick is a checkable state, and
    // the action "Toggle" changes it as Space does.
    void entryTickIsACheckableStateThatToggleChanges()
    {
        writeConfig("[Clock]\n01,COM1,9600=0\n02,COM1,9600=1\n");
        TfrmMain w(configPath());
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.deviceList());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 2);
        QAccessibleInterface *first = list->child(0);
        QAccessibleInterface *second = list->child(1);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("01,COM1,9600"));
        QCOMPARE(list->indexOfChild(second), 1);
        QCOMPARE(first->parent(), list);
        QVERIFY(first->state().checkable);
        QVERIFY(!first->state().checked);
        QVERIFY(second->state().checked);

        // Toggling through this interface must change the list's own tick, so tickedEntries is
        // compared as well as the reported state. The first entry is switched on and the second
        // off to cover both directions.
        QAccessibleActionInterface *actions = first->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(first->state().checked);
        QCOMPARE(w.tickedEntries(), (QStringList{"01,COM1,9600", "02,COM1,9600"}));
        second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(w.tickedEntries(), QStringList{"01,COM1,9600"});
        // Toggling neither highlights an entry nor reads a device.
        QCOMPARE(w.highlightedEntry(), QString());

        // The same interface for an entry while it lives; a new one after the
        // list has changed under it.
        QCOMPARE(list->child(0), first);
        // Deleting the first entry moves 02 to index 0. Its interface is fetched again because the
        // pointer "first" belongs to the removed entry. The tick taken off above must have stayed
        // off through the removal and the save.
        w.deviceList()->setCurrentRow(0);
        control<QPushButton>(w, "Button2")->click();
        QCOMPARE(list->childCount(), 1);
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("02,COM1,9600"));
        QVERIFY(!list->child(0)->state().checked);
    }
};

// Supplies main, which creates the application object the widgets need and then runs the slots.
// The include below it is required because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
