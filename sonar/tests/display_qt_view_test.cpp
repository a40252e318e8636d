// A sonar view in a window (offscreen platform): simulated pings shown by the view's paint, saved
// as pictures beside the test binary for a person to look at; clipboard and printing to PDF.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>
#ifdef SONAR_TEST_PRINT
#include <QPrinter>
#endif

#include "offscreen_app.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"

namespace {

QApplication& app() { return sonar_test::offscreen_app(); }

std::filesystem::path out_dir() {
    const char* bin = std::getenv("ORVEK_TEST_BINARY");
    return bin ? std::filesystem::path(bin).parent_path() : std::filesystem::current_path();
}

/// The host's view: every paint goes to the sonar, which draws its picture into the window.
class ViewWidget : public QWidget {
public:
    using QWidget::QWidget;
    CSonar* sonar = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        if (sonar) sonar->OnPaint(this);
    }
};

/// One ping of a small scene: seabed speckle growing with range, a bright target and a wall.
void scene_ping(CSonar& s, int step) {
    const int bearing = (step * 8) % 1024;
    const double degrees = bearing * 360.0 / 1024.0;
    uint8_t* line = s.m_pLink->m_Line.m_Samples;
    for (int k = 0; k < 400; ++k) {
        int level = 12 + k * 30 / 400 + static_cast<int>((k * 7919 + step * 104729) % 17);
        if (k >= 250 && k < 262 && degrees >= 100 && degrees < 112) level = 125;  // a target
        if (k >= 330 && k < 336 && degrees >= 200 && degrees < 320) level = 100;  // a wall
        line[k] = static_cast<uint8_t>(std::min(level, 127));
    }
    s.m_pLink->m_Line.m_nHeadBearing = static_cast<uint16_t>(bearing);
    s.UpdateImage(1);
}

}  // namespace

TEST(QtViewTest, SimulatedPingsLookLikeASonarPicture) {
    app();
    struct Ui : orvek::sensor::UiServices {
        int message_box(const std::string&, const std::string&, unsigned) override { return orvek::sensor::kIdOk; }
        std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
    } ui;
    orvek::sensor::set_ui(&ui);
    {
        QWidget frame;
        frame.resize(500, 400);
        auto* view = new ViewWidget(&frame);
        view->setGeometry(50, 50, 400, 300);
        frame.show();
        CSonar s;
        s.SetAddressId(const_cast<char*>(""));
        view->sonar = &s;
        ASSERT_EQ(s.StartSensor(view, &frame), 1);
        ASSERT_NE(s.m_pGr, nullptr);
        EXPECT_EQ(s.m_pGr->m_rcView, (sonar::gfx::Rect{50, 50, 450, 350}));
        s.SetGrid(1);
        for (int i = 0; i < 130; ++i) scene_ping(s, i);

        const QImage ppi = view->grab().toImage();
        ASSERT_EQ(ppi.size(), QSize(400, 300));
        ASSERT_TRUE(ppi.save(QString::fromStdString((out_dir() / "sonar_display_ppi.png").string())));
        // The target at 6.4 m, bearing 106: bright; the picture holds many colours.
        const double r = 255.0 / 400.0 * 145.0, b = 106.0 * 3.14159265358979 / 180.0;
        const QColor target =
            ppi.pixelColor(static_cast<int>(200 + r * std::sin(b)), static_cast<int>(150 - r * std::cos(b)));
        EXPECT_GT(target.red() + target.green(), 400) << target.name().toStdString();
        std::set<QRgb> colours;
        for (int y = 0; y < 300; y += 3)
            for (int x = 0; x < 400; x += 3) colours.insert(ppi.pixel(x, y));
        EXPECT_GT(colours.size(), 20u);
        // The window shows exactly the view's part of the screen.
        const sonar::gfx::Surface& screen = *s.m_pGr->m_pPrimary;
        int differ = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                differ += ppi.pixel(x, y) != (0xFF000000u | (screen.ReadPixel(50 + x, 50 + y) & 0xFFFFFFu));
        EXPECT_EQ(differ, 0);

        // The same pings in a B-scan.
        s.SetDisplayMode(1);
        s.m_dLastBearing = 0;
        for (int i = 0; i < 60; ++i) scene_ping(s, i);
        const QImage bscan = view->grab().toImage();
        ASSERT_TRUE(bscan.save(QString::fromStdString((out_dir() / "sonar_display_bscan.png").string())));

        // Copy puts the view's picture alone on the clipboard.
        s.OnEditCopy(view);
        EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(400, 300));

#ifdef SONAR_TEST_PRINT
        const auto pdf = out_dir() / ("sonar_display_print_" + std::to_string(::getpid()) + ".pdf");
        {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf.string()));
            QPainter painter(&printer);
            s.OnPrintImage(view, nullptr);   // capture
            s.OnPrintImage(view, &painter);  // print
        }
        EXPECT_GT(std::filesystem::file_size(pdf), 2000u);
        std::filesystem::remove(pdf);
#endif
        s.EndSensor(view);
    }
    orvek::sensor::set_ui(nullptr);
}
