// The record list's model: rows show only when published, sorting is stable
// and puts absent cells first, emptying forgets everything.
#include "records/RecordListModel.h"
#include "tests/records/RecordSamples.h"

#include <gtest/gtest.h>

using namespace samples;

namespace {

// Reads the column as displayed, from top to bottom, so the result also shows the current row
// order.
QStringList column(const RecordListModel &model, int col)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, col), Qt::DisplayRole).toString());
    return values;
}

class ModelTest : public ::testing::Test {
protected:
    // Leaves four rows stored but unpublished, in the order c, a, b, d. Cards b and d share the
    // same values so that they tie, and a is a plain swipe that stands for the absent cell.
    void SetUp() override
    {
        model.appendClockRecord(1, purchase("c", 125, 0, 2));
        model.appendClockRecord(1, swipe("a", "20240101000000"));
        model.appendClockRecord(1, purchase("b", 30, 0, 2));
        model.appendClockRecord(1, purchase("d", 30, 0, 2));
    }
    RecordListModel model;
};

TEST_F(ModelTest, RowsShowOnlyWhenPublished)
{
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.storedRows(), 4u);
    model.publish();
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("刷卡时间"));
}

TEST_F(ModelTest, SortIsStableWithAbsentCellsFirst)
{
    model.publish();
    model.sort(5, Qt::AscendingOrder);
    // The values compare as numbers: 30 comes before 125, and the tied b and d stay in stored
    // order.
    EXPECT_EQ(column(model, 1), (QStringList{"a", "b", "d", "c"}));
    model.sort(5, Qt::DescendingOrder);
    // Descending order is not the ascending list reversed: b still comes before d, while the
    // absent cell moves to the end.
    EXPECT_EQ(column(model, 1), (QStringList{"c", "b", "d", "a"}));
    model.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(column(model, 1), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(ModelTest, RowsAddedAfterASortGoToTheEnd)
{
    model.publish();
    model.sort(1, Qt::DescendingOrder);
    bool broken = false;
    QObject::connect(&model, &RecordListModel::sortBroken, [&broken] { broken = true; });
    model.appendClockRecord(1, swipe("e", "t"));
    model.publish();
    // The new row is not sorted in, so the view has to be told that the order no longer holds.
    EXPECT_TRUE(broken);
    EXPECT_EQ(column(model, 1), (QStringList{"d", "c", "b", "a", "e"}));
}

TEST_F(ModelTest, ClearForgetsShownAndUnshownRows)
{
    model.publish();
    model.appendClockRecord(1, swipe("e", "t"));
    model.clearRows();
    // Publishing again proves that the row waiting to be shown was dropped along with the visible
    // ones.
    model.publish();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.storedRows(), 0u);
}

} // namespace
