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
    void groupsCarryTheirOptionsAndColumns()
    {
        PageFixture f({});
        struct Case {
            const char *group;
            int options;
            int columns;
        } cases[] = {{"grpDevFunc", 6, 2}, {"grpElecRing", 4, 2}, {"rgp_relay", 4, 1},
                     {"rgp_reader", 4, 2}, {"rgp_kqrec", 2, 1},   {"rgd_othersnd", 2, 1}};
        for (const Case &c : cases) {
            RadioGroup *g = f.control<RadioGroup>(c.group);
            QCOMPARE(g->items().size(), c.options);
            QCOMPARE(g->columns(), c.columns);
            QCOMPARE(g->itemIndex(), -1); // nothing chosen until a device is shown
        }
        QCOMPARE(f.control<RadioGroup>("rgp_reader")->items().at(3),
                 QStringLiteral("ABA通讯格式Wiegand数据格式读头"));
    }

    void eachSetterWritesItsByteWithTheOthersAsReadAtThisOpen()
    {
        struct Case {
            const char *button;
            int position;
        } cases[] = {{"btn_SetMode", 0}, {"btn_SetExtraMode", 1}, {"btn_SetSystemMode", 2},
                     {"btn_SetRingMode", 3}};
        for (const Case &c : cases) {
            PageFixture f({"01,127.0.0.1,8000=0", "02,127.0.0.2,8000=1"});
            select(f, "01,127.0.0.1,8000", {0x07, 0xE0, 0x5A, 0xC0});
            // The device changed since it was shown: the write must carry the
            // bytes this open reads, not the ones on the other pages.
            f.fake.setInts("ReadClockModeEx", {0x11, 0x22, 0x33, 0x44});
            f.control<QPushButton>(c.button)->click();

            const std::vector<std::string> shownPacked = {"5", "96", "90", "192"};
            std::vector<std::string> expected = {"101", "17", "34", "51", "68"}; // the snapshot had handle 100
            expected[static_cast<std::size_t>(c.position) + 1] = shownPacked[static_cast<std::size_t>(c.position)];
            QCOMPARE(f.fake.callsOf("SetClockModeEx").size(), size_t(1));
            QCOMPARE(QString::fromStdString(f.fake.callsOf("SetClockModeEx")[0].text()),
                     QString::fromStdString("SetClockModeEx(" + expected[0] + "," + expected[1] + "," +
                                            expected[2] + "," + expected[3] + "," + expected[4] + ")"));
            QCOMPARE(f.fake.callNames().back(), std::string("CloseClientSocket"));
            QCOMPARE(f.status(), QStringLiteral("设备工作模式修改成功！"));
            // Only the current device is written, whatever is ticked.
            QCOMPARE(f.fake.callsOf("CallClock").size(), size_t(1));
            QCOMPARE(f.fake.callsOf("CallClock")[0].args[1], std::string("1"));
            QCOMPARE(f.beeps.size(), size_t(2));
        }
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
    }
};

QTEST_MAIN(ModePagesTest)
#include "ModePagesTest.moc"
