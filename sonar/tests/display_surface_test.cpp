// The drawing layer row by row: ellipses and rectangles filled and outlined span by span touch the
// pixels the platform's pixel rules give, moves within a surface behave as if the source were read
// first, and the changed region a surface keeps holds every write, so that showing only that
// region shows the whole surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "sonar/surface.hpp"

using sonar::gfx::Canvas;
using sonar::gfx::PaletteEntry;
using sonar::gfx::Point;
using sonar::gfx::Rect;
using sonar::gfx::Surface;

namespace {

/// A palette of distinct colours (so that every index converts to its own pixel).
struct Palette {
    PaletteEntry e[256];
    Palette() {
        for (int i = 0; i < 256; ++i)
            e[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 5};
    }
};

void scatter(Surface& s, unsigned seed) {
    std::minstd_rand r(seed);
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) s.WritePixel(x, y, r() & s.PixelMask());
}

/// The ellipse by its definition: the pixels whose centre lies inside (within 1e-9), those with a
/// 4-neighbour outside being the outline.
struct EllipseModel {
    int l, t, r, b;
    [[nodiscard]] bool inside(int x, int y) const {
        const double cx = (l + r) / 2.0, cy = (t + b) / 2.0, a = (r - l) / 2.0, bb = (b - t) / 2.0;
        const double nx = (x - cx) / a, ny = (y - cy) / bb;
        return nx * nx + ny * ny <= 1.0 + 1e-9;
    }
    [[nodiscard]] bool outline(int x, int y) const {
        return inside(x, y) && (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1));
    }
};

}  // namespace

TEST(SurfaceRowsTest, EllipsesTouchThePixelsOfTheirDefinition) {
    std::minstd_rand r(11);
    std::vector<Rect> boxes = {{10, 10, 11, 12},      {5, 5, 6, 6},           {-30, -20, 40, 35}, {100, 70, 30, 20},
                               {0, 0, 120, 90},       {-500, -400, 620, 490}, {55, 40, 56, 80},   {20, 44, 100, 45},
                               {-3000, 40, 3100, 60}, {60, -2000, 61, 2100}};
    for (int i = 0; i < 300; ++i) {
        const int x0 = static_cast<int>(r() % 220) - 50, y0 = static_cast<int>(r() % 190) - 50;
        boxes.push_back({x0, y0, x0 + static_cast<int>(r() % 90) - 20, y0 + static_cast<int>(r() % 70) - 15});
    }
    for (const Rect& box : boxes) {
        // An outline with the inverting mix over a picture, and an opaque filled disc.
        Surface inverted(120, 90, 8), filled(120, 90, 8);
        Palette pal;
        inverted.m_pPalette = filled.m_pPalette = pal.e;
        scatter(inverted, 3);
        const Surface before = inverted;
        Canvas a(inverted), c(filled);
        a.SetROP2(Canvas::kNot);
        a.SetNullBrush();
        a.Ellipse(box.left, box.top, box.right, box.bottom);
        c.SetPen(RGB(7, 248, 49));     // entry 7
        c.SetBrush(RGB(40, 215, 24));  // entry 40
        c.Ellipse(box.left, box.top, box.right, box.bottom);
        EllipseModel m{std::min(box.left, box.right), std::min(box.top, box.bottom), std::max(box.left, box.right),
                       std::max(box.top, box.bottom)};
        const bool drawn = m.r - m.l >= 1 && m.b - m.t >= 1;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) {
                const bool ring = drawn && m.outline(x, y), in = drawn && m.inside(x, y);
                const uint32_t old = before.ReadPixel(x, y);
                ASSERT_EQ(inverted.ReadPixel(x, y), ring ? (~old & 0xFF) : old)
                    << "outline of (" << box.left << ", " << box.top << ", " << box.right << ", " << box.bottom
                    << ") at " << x << ", " << y;
                ASSERT_EQ(filled.ReadPixel(x, y), ring ? 7u
                                                  : in ? 40u
                                                       : 0u)
                    << "disc of (" << box.left << ", " << box.top << ", " << box.right << ", " << box.bottom << ") at "
                    << x << ", " << y;
            }
    }
}

TEST(SurfaceRowsTest, RectanglesAndPolylinesTouchEachPixelOnce) {
    std::minstd_rand r(5);
    for (int i = 0; i < 200; ++i) {
        Surface s(90, 70, 8);
        scatter(s, 9);
        const Surface before = s;
        Canvas dc(s);
        dc.SetROP2(Canvas::kNot);
        dc.SetNullBrush();
        const int l = static_cast<int>(r() % 130) - 20, t = static_cast<int>(r() % 110) - 20;
        const int w = static_cast<int>(r() % 60), h = static_cast<int>(r() % 50);
        dc.Rectangle(l, t, l + w, t + h);
        // The outline: rows t and t + h - 1 and columns l and l + w - 1, each pixel once.
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x) {
                const bool edge = w >= 1 && h >= 1 && x >= l && x < l + w && y >= t && y < t + h &&
                                  (x == l || x == l + w - 1 || y == t || y == t + h - 1);
                ASSERT_EQ(s.ReadPixel(x, y), edge ? (~before.ReadPixel(x, y) & 0xFF) : before.ReadPixel(x, y))
                    << l << ", " << t << ", " << w << " x " << h << " at " << x << ", " << y;
            }
        dc.Rectangle(l, t, l + w, t + h);
        // A closed polyline that crosses itself: drawn twice, the picture is back.
        const Point pts[5] = {{l, t}, {l + w, t + h}, {l + w, t}, {l, t + h}, {l, t}};
        dc.Polyline(pts, 5);
        dc.Polyline(pts, 5);
        ASSERT_EQ(s.m_Bits, before.m_Bits) << l << ", " << t << ", " << w << " x " << h;
    }
}

TEST(SurfaceRowsTest, MovesWithinASurfaceReadTheSourceFirst) {
    for (int bits : {8, 32}) {
        std::minstd_rand r(17);
        for (int i = 0; i < 150; ++i) {
            Surface s(60, 40, bits);
            scatter(s, static_cast<unsigned>(i));
            const Surface before = s;
            const int w = static_cast<int>(r() % 70), h = static_cast<int>(r() % 50);
            const Rect from{static_cast<int>(r() % 80) - 10, static_cast<int>(r() % 60) - 10, 0, 0};
            const Rect to{from.left + static_cast<int>(r() % 9) - 4, from.top + static_cast<int>(r() % 9) - 4, 0, 0};
            const Rect src{from.left, from.top, from.left + w, from.top + h},
                dst{to.left, to.top, to.left + w, to.top + h};
            s.Blt(dst, s, src);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 60; ++x) {
                    const int sx = x - dst.left + src.left, sy = y - dst.top + src.top;
                    const bool moved = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom && sx >= 0 &&
                                       sx < 60 && sy >= 0 && sy < 40;
                    ASSERT_EQ(s.ReadPixel(x, y), moved ? before.ReadPixel(sx, sy) : before.ReadPixel(x, y))
                        << bits << " bits, move of " << w << " x " << h << " from " << src.left << ", " << src.top
                        << " to " << dst.left << ", " << dst.top;
                }
        }
    }
}

// A copy brought up to date with the changed region only, after every kind of write, equals the
// surface converted whole: 8-bit pictures shown on a 32-bit screen, and 32-bit ones.
TEST(SurfaceRowsTest, TheChangedRegionHoldsEveryWrite) {
    for (int bits : {8, 32}) {
        Palette pal;
        Surface work(97, 61, bits);
        work.m_pPalette = pal.e;
        Surface screen(120, 80, 32), whole(120, 80, 32);
        const int ox = 9, oy = 7;
        const Rect view{ox, oy, ox + 97, oy + 61};
        screen.Blt(view, work, {0, 0, 97, 61});
        work.ClearDirty();
        std::minstd_rand r(23);
        auto any = [&](int n) { return static_cast<int>(r() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 400; ++step) {
            Canvas dc(work);
            dc.SetROP2(any(2) ? Canvas::kNot : Canvas::kCopy);
            dc.SetPen(RGB(any(256), any(256), any(256)));
            dc.SetBrush(RGB(any(256), any(256), any(256)));
            if (any(3) == 0) dc.SetNullBrush();
            const int x = any(140) - 20, y = any(100) - 20, w = any(60) - 5, h = any(50) - 5;
            switch (any(9)) {
            case 0:
                dc.MoveTo(x, y);
                dc.LineTo(x + w, y + h);
                break;
            case 1: dc.Ellipse(x, y, x + w, y + h); break;
            case 2: dc.Rectangle(x, y, x + w, y + h); break;
            case 3: {
                const Point pts[4] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
                dc.Polyline(pts, 4);
                break;
            }
            case 4:
                dc.SetBkTransparent(any(2) == 0);
                dc.SetTextAlign(static_cast<unsigned>(any(3)) * 2 | static_cast<unsigned>(any(2)) * 8);
                dc.TextOut(x, y, "T12 45");
                break;
            case 5: {
                const Rect fill{x, y, x + w, y + h};
                work.ColourFill(static_cast<uint32_t>(any(256)) * (bits == 32 ? 0x010307u : 1u), &fill);
                break;
            }
            case 6: work.WritePixel(x, y, static_cast<uint32_t>(any(256))); break;
            case 7: work.Blt({x, y, x + w, y + h}, work, {x + any(5) - 2, y + any(5) - 2, x + w, y + h}); break;
            default:  // a run of one index longer than a row's groups of eight, and its tail
                work.ColourFill(static_cast<uint32_t>(any(3) + 10), nullptr);
                break;
            }
            ASSERT_EQ(screen.BltRegion(ox, oy, work, work.Dirty()), sonar::gfx::kDDOk);
            work.ClearDirty();
            whole.Blt(view, work, {0, 0, 97, 61});
            for (int yy = view.top; yy < view.bottom; ++yy)
                for (int xx = view.left; xx < view.right; ++xx)
                    ASSERT_EQ(screen.ReadPixel(xx, yy), whole.ReadPixel(xx, yy)) << bits << " bits, step " << step;
        }
    }
}
