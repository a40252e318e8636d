// The few window-system pieces the sonar's view operations need directly.
#pragma once

#include "sensor/sensor.hpp"
#include "sonar/bitmap_file.hpp"

class QWidget;
class QPainter;

namespace sonar::qt {
/// A view point in screen coordinates (the point itself for a view that is no live widget).
CPoint to_screen(QWidget* view, CPoint pt);
/// The page of a painter on a printer (or any paint device): size, resolution, and the stretch.
Printer printer_of(QPainter* painter);
}  // namespace sonar::qt
