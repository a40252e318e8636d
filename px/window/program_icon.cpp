// The broker's program icon, drawn at start.
#include "window/program_icon.hpp"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace px::window {

// Draws the same disc and letters afresh for four sizes and collects them in one icon, so that Qt
// can pick a fitting size without scaling a single picture.
QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x1f, 0x4e, 0x9a));
        p.setPen(QPen(QColor(0x0b, 0x2a, 0x5c), size >= 32 ? 2 : 1));
        p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        QFont f = p.font();
        f.setBold(true);
        // Whole-number division: size 16 gives 7 pixels, size 48 gives 21.
        f.setPixelSize(size * 9 / 20);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, "PX");
        // Painting must end before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace px::window
