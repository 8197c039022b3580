// The four mode pages: showing a byte, and "设置" writing the page's byte with
// the three others as this open read them.
#include "PageTestSupport.h"

#include "platform/RadioGroup.h"

#include <QPushButton>
#include <QRadioButton>

class ModePagesTest : public QObject {
    Q_OBJECT

private:
    static void select(PageFixture &f, const QString &entry, std::vector<int64_t> modes)
    {
        f.fake.setInts("ReadClockModeEx", std::move(modes));
        f.highlight(entry);
        f.window->devchlistClick();
        f.fake.clear();
    }

private slots:
    void groupsCarryTheirOptionsAndColumns_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("options");
        QTest::addColumn<int>("columns");
        QTest::newRow("device function") << "grpDevFunc" << 6 << 2;
        QTest::newRow("bell") << "grpElecRing" << 4 << 2;
        QTest::newRow("relay") << "rgp_relay" << 4 << 1;
        QTest::newRow("external reader") << "rgp_reader" << 4 << 2;
        QTest::newRow("attendance records") << "rgp_kqrec" << 2 << 1;
        QTest::newRow("keypad") << "rgd_othersnd" << 2 << 1;
    }
    void groupsCarryTheirOptionsAndColumns()
    {
        QFETCH(QString, group);
        QFETCH(int, options);
        QFETCH(int, columns);
        PageFixture f({});
        auto *g = f.window->findChild<RadioGroup *>(group);
        QVERIFY(g);
        QCOMPARE(g->items().size(), options);
        QCOMPARE(g->columns(), columns);
        QCOMPARE(g->itemIndex(), -1); // nothing chosen until a device is shown
    }

    // The keyboard walks a mode page's groups, its "设置", then the device
    // panel; nothing without a name takes a stop.
    void tabOrderWalksThePageThenTheDevicePanel()
    {
        PageFixture f({"01,127.0.0.1,8000=0"});
        f.window->show();
        f.window->pageControl()->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QStringList stops;
        QWidget *start = f.window->pageControl();
        QWidget *widget = start->nextInFocusChain();
        for (int i = 0; i < 500 && widget != start; ++i, widget = widget->nextInFocusChain()) {
            if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus))
                stops << widget->objectName();
        }
        QCOMPARE(stops.mid(1, 2), (QStringList{"rgp_checkwhite_0", "rgp_checkwhite_1"}));
        QCOMPARE(stops.mid(stops.size() - 3), (QStringList{"btn_SetExtraMode", "CheckBox1", "devchlist"}));
        QVERIFY(!stops.contains(QString()));
    }

    void readerOptionsKeepTheirTexts()
    {
        PageFixture f({});
        QCOMPARE(f.control<RadioGroup>("rgp_reader")->items().at(3),
                 QStringLiteral("ABA通讯格式Wiegand数据格式读头"));
    }

    void eachSetterWritesItsByteWithTheOthersAsReadAtThisOpen_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("written");
        // The snapshot showed 07 E0 5A C0 (shown and packed again: 5, 96, 90,
        // 192); the device now reports 11 22 33 44; the snapshot had handle
        // 100, the setter's open gets 101.
        QTest::newRow("work") << "btn_SetMode" << "SetClockModeEx(101,5,34,51,68)";
        QTest::newRow("extra") << "btn_SetExtraMode" << "SetClockModeEx(101,17,96,51,68)";
        QTest::newRow("system") << "btn_SetSystemMode" << "SetClockModeEx(101,17,34,90,68)";
        QTest::newRow("ring") << "btn_SetRingMode" << "SetClockModeEx(101,17,34,51,192)";
    }
    void eachSetterWritesItsByteWithTheOthersAsReadAtThisOpen()
    {
        QFETCH(QString, button);
        QFETCH(QString, written);
        PageFixture f({"01,127.0.0.1,8000=0", "02,127.0.0.2,8000=1"});
        select(f, "01,127.0.0.1,8000", {0x07, 0xE0, 0x5A, 0xC0});
        // The device changed since it was shown: the write must carry the
        // bytes this open reads, not the ones on the other pages.
        f.fake.setInts("ReadClockModeEx", {0x11, 0x22, 0x33, 0x44});
        f.window->findChild<QPushButton *>(button)->click();

        QCOMPARE(f.fake.callsOf("SetClockModeEx").size(), size_t(1));
        QCOMPARE(QString::fromStdString(f.fake.callsOf("SetClockModeEx")[0].text()), written);
        QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
        QCOMPARE(f.status(), QStringLiteral("设备工作模式修改成功！"));
        // Only the current device is written, whatever is ticked.
        QCOMPARE(f.fake.callsOf("CallClock").size(), size_t(1));
        QCOMPARE(f.fake.callsOf("CallClock")[0].args[1], std::string("1"));
        QCOMPARE(f.beeps.size(), size_t(2));
    }

    void clearedOptionsClearTheirBits()
    {
        PageFixture f({"01,127.0.0.1,8000=0"});
        select(f, "01,127.0.0.1,8000", {0xC8, 0, 0, 0});
        for (const char *name : {"rdpNoneSave", "rgpRepeat", "rgpRecordSave"})
            f.control<RadioGroup>(name)->button(0)->click();
        f.fake.setInts("ReadClockModeEx", {0xC8, 0, 0, 0});
        f.control<QPushButton>("btn_SetMode")->click();
        QCOMPARE(f.fake.callsOf("SetClockModeEx").at(0).args[1], std::string("0"));
    }

    void refusedWriteAndUnopenedDevice()
    {
        PageFixture f({"0A,127.0.0.1,8000=0"});
        select(f, "0A,127.0.0.1,8000", {1, 2, 3, 4});
        f.fake.script("SetClockModeEx", {0});
        f.control<QPushButton>("btn_SetRingMode")->click();
        QCOMPARE(f.status(), QStringLiteral("设备工作模式修改失败！"));
        QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));

        f.fake.clear();
        f.fake.script("CallClock", {0});
        f.control<QPushButton>("btn_SetRingMode")->click();
        QCOMPARE(f.status(), QStringLiteral("不能打开设备0A"));
        QVERIFY(f.fake.callsOf("SetClockModeEx").empty());
        QCOMPARE(f.beeps.size(), size_t(3));
    }

    void aPageWithoutChoicesSendsNothing()
    {
        PageFixture f({"01,127.0.0.1,8000=1"});
        f.control<QPushButton>("btn_SetSystemMode")->click();
        QVERIFY(f.fake.calls().empty());
        QVERIFY(!f.status().isEmpty());
    }

    void modesThatCouldNotBeReadAreNotSentBack()
    {
        PageFixture f({"01,127.0.0.1,8000=0"});
        select(f, "01,127.0.0.1,8000", {1, 2, 3, 4});
        // The device answers the call but not the mode read, which leaves the
        // places unwritten.
        f.fake.setInts("ReadClockModeEx", {});
        f.fake.script("ReadClockModeEx", {0});
        f.control<QPushButton>("btn_SetMode")->click();
        QVERIFY(f.fake.callsOf("SetClockModeEx").empty());
        QCOMPARE(f.status(), QStringLiteral("设备工作模式修改失败！"));
        QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
        // The current device keeps no unread mark that a later command could
        // send or show as a mode byte.
        const TClockInfo &current = f.window->FClock;
        QCOMPARE((std::vector<uint32_t>{current.WorkMode, current.ExtraMode, current.SystemMode,
                                        current.RingMode}),
                 (std::vector<uint32_t>{0, 0, 0, 0}));

        // Nor when the device does not answer at all.
        f.fake.script("CallClock", {0});
        f.control<QPushButton>("btn_SetExtraMode")->click();
        QCOMPARE(f.status(), QStringLiteral("不能打开设备01"));
        QCOMPARE((std::vector<uint32_t>{current.WorkMode, current.ExtraMode, current.SystemMode,
                                        current.RingMode}),
                 (std::vector<uint32_t>{0, 0, 0, 0}));
    }
};

QTEST_MAIN(ModePagesTest)
#include "ModePagesTest.moc"
