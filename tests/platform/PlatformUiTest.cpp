/*
 * Exercises the platform layer's radio group, dialogs, song font and wait cursor inside a running
 * QApplication. Qt Test calls the private slots, and a slot with a _data twin runs once for each
 * row of its table. The radio group tests read placement from the grid layout and choices from
 * recorded signals. The dialog tests swap the installed handler, either for a recorder that
 * answers from a script or for none, so that a real modal box opens. The handler and the cursor
 * hooks outlive a single test, so a test that replaces them puts the previous ones back at its
 * end.
 */
#include "platform/AppServices.h"
#include "platform/Dialogs.h"
#include "platform/Fonts.h"
#include "platform/RadioGroup.h"
#include "platform/WaitCursor.h"
#include "platform/testing/DialogRecorder.h"

#include <QAccessible>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using Dialogs::Answer;

class PlatformUiTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, because dialogRecorderAnswersFromScript expects this name as the
    // caption of the information and error boxes, whose calls pass no caption.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("考勤门禁测试")); }

    void radioGroupFillsColumnByColumn_data();
    void radioGroupFillsColumnByColumn();
    void radioGroupChoiceInCode();
    void radioGroupChoiceByUser();
    void radioGroupButtonNames();
    void radioGroupItemsReplaced();

    void dialogRecorderAnswersFromScript();
    void errorBoxAddsFullStop_data();
    void errorBoxAddsFullStop();
    void messageBoxOnScreenMapsKeys_data();
    void messageBoxOnScreenMapsKeys();

    void songFontUsesPixelsAndSongFaces();
    void desktopServicesDriveOverrideCursor();
};

namespace {
// Numbers the captions from 0, so names(3) ends with 选项2; a count of 0 gives an empty list.
QStringList names(int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral("选项%1").arg(i);
    return items;
}

// A radio button takes clicks on its circle and caption only, not on the rest
// of its cell: click near its left end.
void clickOption(RadioGroup *group, int index)
{
    QRadioButton *b = group->button(index);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
}

// Returns the cell as QPoint(column, row), the reverse of the row-first order in which
// getItemPosition fills its arguments. The group's layout has to be a QGridLayout and the index
// has to name an existing button.
QPoint cellOf(RadioGroup &group, int index)
{
    auto *grid = qobject_cast<QGridLayout *>(group.layout());
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(group.button(index)), &row, &column, &rowSpan, &columnSpan);
    return QPoint(column, row);
}
} // namespace

void PlatformUiTest::radioGroupFillsColumnByColumn_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<QPoint>>("cells"); // (column, row) of each item
    QTest::newRow("one column") << 3 << 1 << QList<QPoint>{{0, 0}, {0, 1}, {0, 2}};
    QTest::newRow("four in four") << 4 << 4 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    // Five items in two columns need three rows, so items 0 to 2 fill column 0 and item 3 starts
    // column 1 at row 0.
    QTest::newRow("five in two") << 5 << 2
                                 << QList<QPoint>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
    // Three rows again: two full columns take items 0 to 5, and item 6 stands alone at the top of
    // column 2.
    QTest::newRow("seven in three")
        << 7 << 3 << QList<QPoint>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}};
    // Two items need just one row, so they lie side by side and columns 2 and 3 stay empty.
    QTest::newRow("fewer than columns") << 2 << 4 << QList<QPoint>{{0, 0}, {1, 0}};
}

void PlatformUiTest::radioGroupFillsColumnByColumn()
{
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(QList<QPoint>, cells);
    RadioGroup group;
    group.setItems(names(count));
    // The column count comes after the items, so it has to take effect on buttons that already
    // exist.
    group.setColumns(columns);
    for (int i = 0; i < count; ++i)
        QCOMPARE(cellOf(group, i), cells[i]);
    // The index one past the last item gives a null pointer, not a failure.
    QCOMPARE(group.button(count), nullptr);
}

void PlatformUiTest::radioGroupChoiceInCode()
{
    RadioGroup group;
    group.setTitle(QStringLiteral("       号受控门"));
    group.setItems({"意外打开", "开门超时", "正常打开", "正常闭合"});
    // Setting items chooses none of them.
    QCOMPARE(group.itemIndex(), -1);
    QSignalSpy changed(&group, &RadioGroup::itemIndexChanged);
    QSignalSpy clicked(&group, &RadioGroup::clicked);

    struct Step {
        int set;
        int expected;
    };
    // The group has items 0 to 3. Setting 2 twice must report once, while 4 and -7 lie outside the
    // range and both end as -1. The signal values expected from the whole walk are 2, 0, -1, 3,
    // -1, 1, -1.
    const Step steps[] = {{2, 2}, {2, 2}, {0, 0}, {-1, -1}, {3, 3}, {4, -1}, {-1, -1}, {1, 1}, {-7, -1}};
    QList<int> emitted;
    // Starts at -1 to match the index checked above, so the first step to 2 counts as a change.
    int previous = -1;
    for (const Step &s : steps) {
        group.setItemIndex(s.set);
        QCOMPARE(group.itemIndex(), s.expected);
        // Exactly one button is checked for a valid choice, and none when the expected index is
        // -1.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(group.button(i)->isChecked(), i == s.expected);
        if (s.expected != previous)
            emitted << s.expected;
        previous = s.expected;
    }
    QList<int> seen;
    for (const auto &args : changed)
        seen << args.at(0).toInt();
    QCOMPARE(seen, emitted);
    // Choices made in code raise itemIndexChanged alone; clicked is kept for the user's own
    // actions.
    QCOMPARE(clicked.count(), 0);
}

void PlatformUiTest::radioGroupChoiceByUser()
{
    QWidget window;
    // Created before the group because Qt's default tab order follows the order in which widgets
    // are made.
    auto *before = new QLineEdit(&window);
    auto *group = new RadioGroup(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(group);
    group->setItems({"电锁打开", "电锁闭合", "其它"});
    window.show();
    window.activateWindow();
    // Keyboard focus works only in an active window, so the key presses below have to wait for
    // this.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy changed(group, &RadioGroup::itemIndexChanged);
    QSignalSpy clicked(group, &RadioGroup::clicked);

    // Tab leads from the field before into the group.
    before->setFocus();
    QTRY_VERIFY(before->hasFocus());
    QTest::keyClick(before, Qt::Key_Tab);
    // With nothing chosen yet, Tab lands on the first option but does not choose it; the space key
    // does that.
    QTRY_COMPARE(QApplication::focusWidget(), group->button(0));
    QTest::keyClick(group->button(0), Qt::Key_Space);
    QCOMPARE(group->itemIndex(), 0);
    QCOMPARE(clicked.count(), 1);

    clickOption(group, 1);
    QCOMPARE(group->itemIndex(), 1);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(clicked.at(1).at(0).toInt(), 1);
    // Both signals have now fired twice: once for the space key on option 0 and once for the click
    // on option 1.
    QCOMPARE(changed.count(), 2);

    // The chosen option again: nothing changes, nothing is reported.
    clickOption(group, 1);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(changed.count(), 2);

    // Arrow keys move the choice on from the focused option.
    QTRY_COMPARE(QApplication::focusWidget(), group->button(1));
    // Down moves the focus and chooses the next option in one step, and it is reported through
    // clicked just like a mouse click.
    QTest::keyClick(group->button(1), Qt::Key_Down);
    QCOMPARE(group->itemIndex(), 2);
    QCOMPARE(clicked.count(), 3);
    QCOMPARE(clicked.at(2).at(0).toInt(), 2);

    // A cleared group takes a new choice from the user again.
    group->setItemIndex(-1);
    clickOption(group, 0);
    QCOMPARE(group->itemIndex(), 0);
    // Only the user's click is added to the count. Clearing the group in code leaves clicked at 3,
    // so the total is 4 and not 5.
    QCOMPARE(clicked.count(), 4);

    // Each button must offer its item's caption as its accessible name, which is what a screen
    // reader reads out.
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(group->button(i));
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), group->items().at(i));
    }
}

void PlatformUiTest::radioGroupButtonNames()
{
    RadioGroup named;
    named.setObjectName("RadioGroup4");
    named.setItems(names(2));
    // A button's object name is the group's name, an underscore and the item's index counted from
    // 0.
    QCOMPARE(named.button(1)->objectName(), QStringLiteral("RadioGroup4_1"));

    RadioGroup later; // named after its items were set, as a form loader does
    later.setItems(names(3));
    later.setObjectName("rgp_relay");
    QCOMPARE(later.button(0)->objectName(), QStringLiteral("rgp_relay_0"));
    // Looking the button up by name shows that the later rename reached the child objects
    // themselves.
    QCOMPARE(later.findChild<QRadioButton *>("rgp_relay_2"), later.button(2));
}

void PlatformUiTest::radioGroupItemsReplaced()
{
    RadioGroup group;
    group.setItems(names(4));
    group.setItemIndex(3);
    // Attached after the first choice, so it counts only the changes that replacing the items
    // causes.
    QSignalSpy changed(&group, &RadioGroup::itemIndexChanged);

    group.setItems(names(4)); // same count: the choice stays, on the new button
    QCOMPARE(group.itemIndex(), 3);
    QVERIFY(group.button(3)->isChecked());
    QCOMPARE(changed.count(), 0);

    group.setItems(names(2)); // the choice moves to the last remaining item
    QCOMPARE(group.itemIndex(), 1);
    QVERIFY(group.button(1)->isChecked());
    group.setItems({});
    QCOMPARE(group.itemIndex(), -1);
    // Two changes in all: from 3 to 1 when two items remained, and from 1 to -1 when the list
    // became empty.
    QCOMPARE(changed.count(), 2);
}

void PlatformUiTest::dialogRecorderAnswersFromScript()
{
    // Answers No by default, unlike the inner recorder's Yes, so the last answer in this test
    // tells which recorder is in place.
    DialogRecorder outer(Answer::No);
    {
        DialogRecorder rec;
        rec.script({Answer::No});
        const Dialogs::Box question{"Q", "清除记录?", Dialogs::Icon::Question, Dialogs::Buttons::YesNo};
        QCOMPARE(Dialogs::show(nullptr, question), Answer::No);  // scripted
        QCOMPARE(Dialogs::show(nullptr, question), Answer::Yes); // default
        Dialogs::information(nullptr, QStringLiteral("设备已经存在，请重新增加其它机号"));
        Dialogs::error(nullptr, QStringLiteral("Unable to write to /tmp/x/Config.ini"));
        // Two questions, one information box and one error box, recorded in the order shown; index
        // 2 is therefore the information box.
        QCOMPARE(rec.boxes.size(), 4u);

        const Dialogs::Box &info = rec.boxes[2];
        QCOMPARE(info.caption, QStringLiteral("考勤门禁测试"));
        QCOMPARE(info.text, QStringLiteral("设备已经存在，请重新增加其它机号"));
        QCOMPARE(info.buttons, Dialogs::Buttons::Ok);

        const Dialogs::Box &err = rec.last();
        QCOMPARE(err.caption, QStringLiteral("考勤门禁测试"));
        // The message was passed without a final full stop, and the error box added it.
        QCOMPARE(err.text, QStringLiteral("Unable to write to /tmp/x/Config.ini."));
        QCOMPARE(err.icon, Dialogs::Icon::Error);
        QCOMPARE(err.buttons, Dialogs::Buttons::Ok);
    }
    // The outer recorder is back in place.
    QCOMPARE(Dialogs::show(nullptr, {"", "?", Dialogs::Icon::None, Dialogs::Buttons::YesNo}), Answer::No);
    // The four boxes shown while the inner recorder was in place did not reach the outer one.
    QCOMPARE(outer.boxes.size(), 1u);
}

void PlatformUiTest::errorBoxAddsFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "'abc' is not a valid integer value"
                           << "'abc' is not a valid integer value.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("exclamation") << "Done!" << "Done!";
    // A message that ends in a blank is left as it is, with no full stop after the blank.
    QTest::newRow("trailing blank") << "Done " << "Done ";
    // Chinese text gets the ASCII full stop too, not the ideographic one.
    QTest::newRow("chinese") << "联机正常" << "联机正常.";
    // An empty message stays empty and does not turn into a lone full stop.
    QTest::newRow("empty") << "" << "";
}

void PlatformUiTest::errorBoxAddsFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(Dialogs::errorText(message), shown);
}

void PlatformUiTest::messageBoxOnScreenMapsKeys_data()
{
    // The enum values travel as int because the table's columns are declared as int; the test
    // casts them back before use.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::newRow("yes/no, enter") << int(Dialogs::Buttons::YesNo) << int(Qt::Key_Return) << int(Answer::Yes);
    QTest::newRow("yes/no, escape") << int(Dialogs::Buttons::YesNo) << int(Qt::Key_Escape) << int(Answer::No);
    QTest::newRow("ok, enter") << int(Dialogs::Buttons::Ok) << int(Qt::Key_Return) << int(Answer::Ok);
}

void PlatformUiTest::messageBoxOnScreenMapsKeys()
{
    QFETCH(int, buttons);
    QFETCH(int, key);
    QFETCH(int, answer);
    const auto previous = Dialogs::setHandler({}); // the real box
    QString shownText;
    // Has to be queued before show(), which returns only when the box is closed. The zero timer
    // fires inside the box's own event loop, where the box is already the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        QVERIFY(box);
        // This is the object name QMessageBox gives to the label that holds its text.
        if (auto *label = box->findChild<QLabel *>("qt_msgbox_label"))
            shownText = label->text();
        QTest::keyClick(box, Qt::Key(key));
    });
    const Answer got = Dialogs::show(nullptr, {"标题", "清除记录?", Dialogs::Icon::Question,
                                               Dialogs::Buttons(buttons)});
    // Put back before the comparisons, because a failing QCOMPARE leaves the function at once and
    // would skip the line.
    Dialogs::setHandler(previous);
    QCOMPARE(int(got), answer);
    QCOMPARE(shownText, QStringLiteral("清除记录?"));
}

void PlatformUiTest::songFontUsesPixelsAndSongFaces()
{
    const QFont font = Fonts::songFont(12);
    // QFont reports a pixel size of -1 when its size was set in points, so this proves that the
    // size is in pixels.
    QCOMPARE(font.pixelSize(), 12);
    // The order matters, since Qt tries the families from first to last. The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(font.families(), (QStringList{"SimSun", "Noto Serif CJK SC", "AR PL UMing CN", "serif"}));
    QCOMPARE(Fonts::songFont(16).pixelSize(), 16);
}

void PlatformUiTest::desktopServicesDriveOverrideCursor()
{
    // Clears the hooks first, so the cursor seen below can come only from
    // installDesktopServices().
    const auto previous = WaitCursor::setHooks({});
    installDesktopServices();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    {
        WaitCursor outer;
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor inner;
        }
        // The inner guard has ended, but the cursor must stay until the outermost guard ends.
        QVERIFY(QGuiApplication::overrideCursor());
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    WaitCursor::setHooks(previous);
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PlatformUiTest)
#include "PlatformUiTest.moc"
