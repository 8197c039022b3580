/*
 * Picks the path to export to: an installed chooser answers if there is one, otherwise the save
 * dialog does.
 */
#include "records/RecordExport.h"

#include <QFileDialog>

namespace RecordExport {

namespace {

Chooser &chooser()
{
    static Chooser current;
    return current;
}

} // namespace

Chooser setChooser(Chooser next)
{
    Chooser previous = std::move(chooser());
    // An empty Chooser passed here brings the standard dialog back.
    chooser() = std::move(next);
    return previous;
}

QString chooseFile(QWidget *owner)
{
    if (chooser())
        return chooser()(owner);
    return QFileDialog::getSaveFileName(owner, QStringLiteral("导出记录"), QStringLiteral("records.csv"),
                                        QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
}

} // namespace RecordExport
