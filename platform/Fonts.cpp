#include "platform/Fonts.h"

#include <QStringList>

namespace Fonts {

QFont songFont(int pixelSize)
{
    // No font configuration knows the name "宋体", so the Song-style faces are
    // named here, the closest first.
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                                 QStringLiteral("AR PL UMing CN"), QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace Fonts
