// CSonarGr: drawing one ping in the view's display mode, the view geometry (drawing rectangle, PPI
// centre and radius, zoom transform, axis maps, polar maps) and the gain of a frozen picture.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "display_math.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"

using sonar::disp::ti;
using sonar::disp::Wrap180;
using sonar::disp::Wrap360;
using sonar::gfx::Rect;

// DrawPing() turns one ping's samples into pixels on the work surface, as a wedge, a bearing
// column, a scrolled row or a level curve by display mode, and then blits to the screen. The
// geometry methods convert between range, bearing or level and pixels, using the configuration's
// display window and the zoom. Locking sets m_pBitsStart and m_pBitsEnd, which the pixel routines
// check, so these must be set before any drawing. On 256-colour displays, byte values from 128 up
// hold overlay pixels as 255 minus the level, a rule shared by drawing and gain adjustment.
double CSonarGr::display_span() const {
    const CSubseaCfg* c = m_pSonar ? m_pSonar->m_pCfg : nullptr;
    return c ? c->m_dDisplayEnd - c->m_dDisplayStart : 0.0;
}

// --- Pixels and lines -------------------------------------------------------------------------------
namespace {
/// Bytes of one pixel for the display's colour count, 0 for a count nothing is written for.
int pixel_size(uint32_t colours) {
    switch (colours) {
    case 256u: return 1;
    case 0x10000u: return 2;
    case 0x1000000u: return 3;
    case 0xFFFFFFFFu: return 4;
    default: return 0;
    }
}

/// The pixel rule at a place known to lie in the view and in the locked memory.
inline void write_pixel(uint8_t* at, int size, uint8_t index, const uint32_t* map) {
    const uint32_t v = map[index];
    switch (size) {
    // An overlay pixel stays an overlay pixel: level 40 drawn over a byte of 128 or more is stored
    // as 215. The colour map plays no part at this size.
    case 1: *at = *at >= 128 ? static_cast<uint8_t>(255 - index) : index; break;
    case 2:
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
        break;
    case 3:
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
        at[2] = static_cast<uint8_t>(v >> 16);
        break;
    // Copying bytes needs no alignment of the pixel address.
    default: std::memcpy(at, &v, 4); break;
    }
}
}  // namespace

int CSonarGr::PutPixel(int x, int y, uint8_t* bits, uint8_t index, int pitch) {
    // Level 0 is transparent: it leaves the pixel as it was.
    if (index == 0 || !bits) return 0;
    const int W = m_rcView.Width(), H = m_rcView.Height();
    if (x < 0 || x > W - 1 || y < 0 || y > H - 1) return 0;
    const int size = pixel_size(m_nColours);
    // An unsupported colour count reports success although nothing is written.
    if (size == 0) return 1;
    uint8_t* at = bits + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * size;
    // The whole pixel must fit, so its last byte is tested against the end as well as its first
    // against the start.
    if (at < m_pBitsStart || at + size > m_pBitsEnd) return 0;
    write_pixel(at, size, index, m_ColourMap);
    ping_drew(x, y, x, y);
    return 1;
}

void CSonarGr::put_span(int y, int x0, int x1, uint8_t* bits, uint8_t index, int pitch) {
    const int W = m_rcView.Width(), H = m_rcView.Height();
    if (index == 0 || !bits || y < 0 || y > H - 1) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, W - 1);
    const int size = pixel_size(m_nColours);
    if (x0 > x1 || size == 0) return;
    uint8_t* first = bits + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x0) * size;
    uint8_t* last = first + static_cast<std::ptrdiff_t>(x1 - x0) * size;
    // The ends are enough to test because the addresses rise steadily between them. If either
    // fails, PutPixel() checks each pixel and reports the ones it draws.
    if (first < m_pBitsStart || last + size > m_pBitsEnd) {  // partly outside the locked memory
        for (int x = x0; x <= x1; ++x) PutPixel(x, y, bits, index, pitch);
        return;
    }
    for (uint8_t* at = first; at <= last; at += size) write_pixel(at, size, index, m_ColourMap);
    ping_drew(x0, y, x1, y);
}

int CSonarGr::DrawLine(int x0, int y0, int x1, int y1, uint8_t* bits, uint8_t index, int pitch) {
    const int W = m_rcView.Width(), H = m_rcView.Height();
    const bool startOut = x0 < 0 || x0 > W - 1;
    const bool endOut = x1 < 0 || x1 > W - 1 || y1 < 0 || y1 > H - 1;
    // Only a line with both ends out is dropped here. The start is tested in x alone; a line that
    // still misses the view ends at the empty i0 to i1 range below.
    if (startOut && endOut) return 0;
    // At scan rate 0, levels 21 to 49 are replaced point by point with random levels 10 to 39.
    // Each line takes one random number per point of its full length, so clipping does not shift
    // the sequence for later lines.
    const bool speckle =
        m_pSonar && m_pSonar->m_pCfg && m_pSonar->m_pCfg->m_nScanRate == 0 && index >= 21 && index <= 49;
    auto colour = [&]() -> uint8_t {
        return speckle ? static_cast<uint8_t>(10 + static_cast<int>(m_Rng() % 30u)) : index;
    };
    // A single point is handled apart because the walk below divides by the major length, which
    // would be 0.
    if (x0 == x1 && y0 == y1) return PutPixel(x0, y0, bits, colour(), pitch);
    // The Bresenham walk of major + 1 points; point i lies i steps along the major axis and
    // k(i) = (2 minor i + major) / (2 major) steps along the minor one. Only the points inside
    // the view are walked; a speckled line skips the levels of the others.
    const long long dx = std::llabs(static_cast<long long>(x1) - x0), dy = std::llabs(static_cast<long long>(y1) - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const long long M = xMajor ? dx : dy, m = xMajor ? dy : dx;
    // From here a is the coordinate along the major axis and b the one along the minor axis, so
    // one set of formulas serves steep and flat lines.
    const long long a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
    const int sa = xMajor ? sx : sy, sb = xMajor ? sy : sx;
    const long long La = xMajor ? W : H, Lb = xMajor ? H : W;
    long long i0 = 0, i1 = M;
    // Major axis inside [0, La - 1].
    if (sa > 0) {
        // The first and last step inside the view: starting at -5 and moving right in a width of
        // 200, i runs from 5 to at most 204.
        i0 = std::max(i0, -a0);
        i1 = std::min(i1, La - 1 - a0);
    } else {
        i0 = std::max(i0, a0 - (La - 1));
        i1 = std::min(i1, a0);
    }
    // Minor axis: k(i) within [kLo, kHi].
    const long long kLo = sb > 0 ? -b0 : b0 - (Lb - 1), kHi = sb > 0 ? Lb - 1 - b0 : b0;
    // The line moves away from the view or ends before reaching it. This branch also keeps m = 0
    // out of the divisions below: a level line inside the view has kLo <= 0 and kHi >= 0, so
    // neither division runs.
    if (kHi < 0 || kLo > m) {
        i0 = 1;
        i1 = 0;
    } else {
        // These invert k(i) with rounding up. For M = 10, m = 4 and kLo = 2 the result is 37 / 8 =
        // 4, and k(4) is 2 while k(3) is 1. With kHi = 2 the last step is 57 / 8 - 1 = 6.
        if (kLo > 0) i0 = std::max(i0, (2 * M * kLo - M + 2 * m - 1) / (2 * m));      // the first i with k(i) >= kLo
        if (kHi < m) i1 = std::min(i1, (2 * M * kHi + M + 2 * m - 1) / (2 * m) - 1);  // the last with k(i) <= kHi
    }
    if (i0 > i1) {
        // The whole line is clipped, yet its M + 1 random numbers are still used up.
        if (speckle) m_Rng.discard(static_cast<uint64_t>(M + 1));
        return 0;
    }
    if (speckle) m_Rng.discard(static_cast<uint64_t>(i0));
    const long long k0 = (2 * m * i0 + M) / (2 * M);
    // The error term a walk from step 0 would have here. With M = 10, m = 4 and i0 = 4, k0 is 2
    // and err is 8 - 10 + 32 - 40 = -10, so the clipped line hits the same pixels as the full one.
    long long err = 2 * m - M + 2 * m * i0 - 2 * M * k0;
    int x = static_cast<int>(xMajor ? x0 + sx * i0 : x0 + sx * k0);
    int y = static_cast<int>(xMajor ? y0 + sy * k0 : y0 + sy * i0);
    const int sxMajor = xMajor ? sx : 0, syMajor = xMajor ? 0 : sy;
    const int sxMinor = xMajor ? 0 : sx, syMinor = xMajor ? sy : 0;
    const int firstX = x, firstY = y;
    const int size = pixel_size(m_nColours);
    int any = 0;
    // The walked points lie in the rectangle of the first and the last: when its corners lie in
    // the locked memory, every point does.
    const long long n = i1 - i0;
    // The last point uses the same k(i) rule as the walk, so the rectangle below bounds the points
    // really visited.
    const long long k1 = (2 * m * i1 + M) / (2 * M);
    const int lastX = static_cast<int>(xMajor ? x0 + sx * i1 : x0 + sx * k1);
    const int lastY = static_cast<int>(xMajor ? y0 + sy * k1 : y0 + sy * i1);
    bool inMemory = false;
    if (size > 0 && bits) {
        const uint8_t* lo = bits + static_cast<std::ptrdiff_t>(std::min(firstY, lastY)) * pitch +
                            static_cast<std::ptrdiff_t>(std::min(firstX, lastX)) * size;
        const uint8_t* hi = bits + static_cast<std::ptrdiff_t>(std::max(firstY, lastY)) * pitch +
                            static_cast<std::ptrdiff_t>(std::max(firstX, lastX)) * size;
        inMemory = lo >= m_pBitsStart && hi + size <= m_pBitsEnd;
    }
    if (inMemory && size == 1 && !speckle) {
        // The common case, one level on a 256-colour display: the walk moves a pointer.
        if (index == 0) return 0;
        uint8_t* at = bits + static_cast<std::ptrdiff_t>(y) * pitch + x;
        // Both steps are byte offsets, valid because a pixel is one byte here. A step in y is a
        // whole pitch, negative when the line rises.
        const std::ptrdiff_t major = xMajor ? sx : static_cast<std::ptrdiff_t>(sy) * pitch;
        const std::ptrdiff_t minorStep = xMajor ? static_cast<std::ptrdiff_t>(sy) * pitch : sx;
        const auto over = static_cast<uint8_t>(255 - index);
        for (long long i = 0; i <= n; ++i) {
            *at = *at >= 128 ? over : index;
            if (err >= 0) {
                at += minorStep;
                err -= 2 * M;
            }
            at += major;
            err += 2 * m;
        }
        ping_drew(firstX, firstY, lastX, lastY);
        return 1;
    }
    for (long long i = 0; i <= n; ++i) {
        // The level is drawn before the memory test, so a point that cannot be written still uses
        // its random number.
        const uint8_t v = colour();
        if (inMemory) {
            if (v != 0) {
                write_pixel(bits + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * size, size,
                            v, m_ColourMap);
                any = 1;
            }
        } else {
            any |= PutPixel(x, y, bits, v, pitch);
        }
        if (err >= 0) {
            x += sxMinor;
            y += syMinor;
            err -= 2 * M;
        }
        x += sxMajor;
        y += syMajor;
        err += 2 * m;
    }
    // Uses up the points after the clipped part: with M = 100 and steps 10 to 60, the counts 10 +
    // 51 + 40 make 101.
    if (speckle) m_Rng.discard(static_cast<uint64_t>(M - i1));
    // PutPixel() has already reported its own pixels, so only direct writes are reported here.
    if (inMemory && any) ping_drew(firstX, firstY, lastX, lastY);
    return any;
}

// --- Geometry --------------------------------------------------------------------------------------
int CSonarGr::GetDrawRect(Rect* out) const {
    // The other modes leave a 25-pixel margin, measured from the view's own corner: a 640 by 480
    // view gives 25, 25, 615, 455.
    if (m_nDisplayMode == 0) *out = m_rcView;
    else *out = {25, 25, m_rcView.Width() - 25, m_rcView.Height() - 25};
    return 1;
}

int CSonarGr::GetCentreAndRadius(int* cx, int* cy, int* r) const {
    if (m_nDisplayMode != 0) return 0;
    const int W = m_rcView.Width(), H = m_rcView.Height();
    int x = 0, y = 0, radius = 0, factor = 100;
    // Origins 0 to 8 name the nine places of a 3 by 3 grid seen from the picture: origin 0 puts
    // the centre at the bottom right and origin 8 at the top left. The radius is limited by the
    // room towards the picture, less 5 pixels.
    switch (m_nOrigin) {
    case 0:
        x = W;
        y = H;
        radius = std::min(W, H) - 5;
        break;
    case 1:
        x = W / 2;
        y = H;
        radius = std::min(W / 2, H) - 5;
        break;
    case 2:
        x = 0;
        y = H;
        radius = std::min(W, H) - 5;
        break;
    case 3:
        x = W;
        y = H / 2;
        radius = std::min(W, H / 2) - 5;
        // With the centre on a side edge the circle is enlarged by 30 percent: in an 800 by 600
        // view, 295 becomes 383, so it runs past the top and bottom.
        factor = 130;
        break;
    case 4:
        x = W / 2;
        y = H / 2;
        radius = (W <= H ? W / 2 : H / 2) - 5;
        break;
    case 5:
        x = 0;
        y = H / 2;
        radius = std::min(W, H / 2) - 5;
        factor = 130;
        break;
    case 6:
        x = W;
        y = 0;
        radius = std::min(W, H) - 5;
        break;
    case 7:
        x = W / 2;
        y = 0;
        radius = std::min(W / 2, H) - 5;
        break;
    case 8:
        x = 0;
        y = 0;
        radius = std::min(W, H) - 5;
        break;
    default: return 0;  // an origin out of its domain gives no geometry at all
    }
    radius = radius * factor / 100;
    if (m_bZoom) {
        // The zoomed centre may lie well outside the view; the drawing routines clip what falls
        // outside.
        ZoomPoint(&x, &y);
        radius = ti(radius * m_dZoomFactor);
    }
    *cx = x;
    *cy = y;
    *r = radius;
    return 1;
}

void CSonarGr::ZoomPoint(int* x, int* y) const {
    // The zoom centre maps to the view centre and distances from it are scaled: with factor 2,
    // zoom centre 100 and view centre 400, x = 150 goes to 500.
    if (!m_bZoom) return;
    *x = ti((*x - m_ptZoomCentre.x) * m_dZoomFactor) + m_ptViewCentre.x;
    *y = ti((*y - m_ptZoomCentre.y) * m_dZoomFactor) + m_ptViewCentre.y;
}

void CSonarGr::ScreenRectToUnzoomed(Rect* rc) const {
    if (!m_bZoom || m_dZoomFactor == 0.0) return;
    // The inverse of ZoomPoint(): 500 returns to 150 with the same numbers. Whole pixels lose
    // fractions, so a round trip can be slightly off.
    const double f = m_dZoomFactor;
    rc->left = ti((rc->left - m_ptViewCentre.x) / f) + m_ptZoomCentre.x;
    rc->right = ti((rc->right - m_ptViewCentre.x) / f) + m_ptZoomCentre.x;
    rc->top = ti((rc->top - m_ptViewCentre.y) / f) + m_ptZoomCentre.y;
    rc->bottom = ti((rc->bottom - m_ptViewCentre.y) / f) + m_ptZoomCentre.y;
}

int CSonarGr::GetAnnulus(int* cx, int* cy, int* r0, int* r1) {
    int R = 0;
    if (!GetCentreAndRadius(cx, cy, &R)) return 0;
    // Without a zoom the ping fills the circle from the centre outwards.
    if (!m_bZoom) {
        *r0 = 0;
        *r1 = R;
        return 1;
    }
    // With a zoom only the displayed part of the range is drawn: a radius of 1200, a full range of
    // 100 m and a display from 25 to 50 m give the ring from 300 to 600.
    const CSubseaCfg& c = *m_pSonar->m_pCfg;
    if (c.m_dFullRange <= 0.0) return 0;
    *r0 = ti(R * c.m_dDisplayStart / c.m_dFullRange);
    // The display starts beyond the full range, so the zoom is dropped. DrawPing() skips this ping
    // and the next one uses the unzoomed circle.
    if (*r0 > R) {
        *r1 = *r0;
        CancelZoom();
        return 0;
    }
    *r1 = std::min(ti(R * c.m_dDisplayEnd / c.m_dFullRange), R);
    return 1;
}

namespace {
int sector_centre(const CSonar* s) { return s && s->m_pCfg ? s->m_pCfg->m_nSectorCentre : 0; }
}  // namespace

int CSonarGr::BearingToX(double d) const {
    Rect r;
    GetDrawRect(&r);
    const int w = r.Width();
    if (w <= 0) return r.left;
    // S is the number of degrees across the rectangle, 180 without a zoom. For width 600, left 25,
    // sector centre 0 and bearing 30, x is 25 + 300 + 100 = 425.
    const int S = m_bZoom ? (m_rcZoom.Width() * 180) / w : 180;
    // A very narrow zoom box can round S down to 0, which must not reach the division.
    if (S == 0) return r.left + w / 2;
    return r.left + w / 2 + ti(Wrap180(d - sector_centre(m_pSonar)) * w / S);
}

double CSonarGr::XToBearing(int x) const {
    Rect r;
    GetDrawRect(&r);
    const int w = r.Width();
    if (w <= 0) return sector_centre(m_pSonar);
    const int S = m_bZoom ? (m_rcZoom.Width() * 180) / w : 180;
    // The inverse of BearingToX(): x = 425 gives (425 - 300 - 25) * 180 / 600 = 30.
    return Wrap360(static_cast<double>(x - w / 2 - r.left) * S / w + sector_centre(m_pSonar));
}

int CSonarGr::RangeToY(double m) const {
    Rect r;
    GetDrawRect(&r);
    const double span = display_span();
    // The span is 0 without a sonar or configuration, so this return also guards the m_pSonar
    // access below.
    if (span <= 0.0) return r.bottom;
    // Range grows upwards from the bottom edge: in a height of 430 with bottom 455 and a window of
    // 0 to 50 m, 10 m lies at y = 369.
    return ti(r.bottom - (m - m_pSonar->m_pCfg->m_dDisplayStart) * r.Height() / span);
}

double CSonarGr::YToRange(int y) const {
    Rect r;
    GetDrawRect(&r);
    if (r.Height() <= 0 || !m_pSonar) return 0.0;
    return static_cast<double>(r.bottom - y) * display_span() / r.Height() + m_pSonar->m_pCfg->m_dDisplayStart;
}

int CSonarGr::RangeToX(double m) const {
    Rect r;
    GetDrawRect(&r);
    const double span = display_span();
    if (span <= 0.0) return r.left;
    return ti((m - m_pSonar->m_pCfg->m_dDisplayStart) * r.Width() / span + r.left);
}

double CSonarGr::XToRange(int x) const {
    Rect r;
    GetDrawRect(&r);
    if (r.Width() <= 0 || !m_pSonar) return 0.0;
    return static_cast<double>(x - r.left) * display_span() / r.Width() + m_pSonar->m_pCfg->m_dDisplayStart;
}

int CSonarGr::LevelToY(int L) const {
    Rect r;
    GetDrawRect(&r);
    // Level 0 lies on the bottom edge and level 120 on the top edge; with height 430 and bottom
    // 455, level 60 is at 240.
    return ti(r.bottom - r.Height() * L / 120.0);
}

double CSonarGr::YToLevel(int y) const {
    Rect r;
    GetDrawRect(&r);
    if (r.Height() <= 0) return 0.0;
    return (r.bottom - y) * 120.0 / r.Height();
}

void CSonarGr::PolarToXY(double range, double second, int* x, int* y) const {
    Rect r;
    GetDrawRect(&r);
    // The meaning of second depends on the mode: a bearing in modes 0 and 1, unused in mode 2, a
    // level in mode 3.
    switch (m_nDisplayMode) {
    case 0: {
        int cx = 0, cy = 0, R = 0;
        if (!GetCentreAndRadius(&cx, &cy, &R) || !m_pSonar || m_pSonar->m_pCfg->m_dFullRange <= 0.0) {
            *x = *y = 0;
            return;
        }
        // The scale uses the full range, not the displayed part, because R already includes the
        // zoom. Bearing 0 points up and bearings grow clockwise: with R = 300, 50 m of 100 m at
        // bearing 90 lies 150 pixels right of the centre.
        const double rpx = R * range / m_pSonar->m_pCfg->m_dFullRange;
        *x = ti(cx + rpx * std::sin(sonar::disp::rad(second)));
        *y = ti(cy - rpx * std::cos(sonar::disp::rad(second)));
        break;
    }
    case 1:
        *x = BearingToX(second);
        *y = RangeToY(range);
        break;
    case 2:
        *x = RangeToX(range);
        *y = r.top + 1;
        break;
    case 3:
        *x = RangeToX(range);
        *y = LevelToY(ti(second));
        break;
    default: *x = *y = 0; break;
    }
}

void CSonarGr::PolarToScreen(double range, double second, Point* out) const {
    PolarToXY(range, second, &out->x, &out->y);
}

void CSonarGr::ScreenToPolar(int x, int y, double* range, double* second, int relative) const {
    switch (m_nDisplayMode) {
    case 0: {
        int cx = 0, cy = 0, R = 0;
        if (!GetCentreAndRadius(&cx, &cy, &R) || R <= 0 || !m_pSonar) {
            *range = 1.0e9;  // no position: beyond every readout
            *second = 0.0;
            return;
        }
        double px = x, py = y;
        // With relative set, x and y are view positions and the centre is subtracted; with 0 they
        // are taken as offsets from the centre already.
        if (relative) {
            px = x - cx;
            py = y - cy;
        }
        double dist = 0.0;
        // y is negated because screen rows grow downwards while bearing 0 points up.
        sonar::disp::CalcRangeBearing(px, -py, &dist, second);
        *range = dist * m_pSonar->m_pCfg->m_dFullRange / R;
        break;
    }
    case 1:
        *second = XToBearing(x);
        *range = YToRange(y);
        break;
    case 2:
        *second = sector_centre(m_pSonar);
        *range = XToRange(x);
        break;
    case 3:
        *range = XToRange(x);
        *second = YToLevel(y);
        break;
    default:
        *range = 0.0;
        *second = 0.0;
        break;
    }
}

// --- Drawing a ping ---------------------------------------------------------------------------------
void CSonarGr::DrawPing(double a, double b, const uint8_t* samples, int n) {
    // A ping counts even if nothing can be drawn for it.
    ++m_nPings;
    if (!m_pWork || !samples || n <= 0) return;
    int pitch = 0, height = 0;
    auto lock = [&]() -> uint8_t* {
        uint8_t* bits = lock_for_ping(&pitch, &height);
        if (bits) {
            m_pBitsStart = bits;
            // The end covers full rows including any padding, as it is counted in pitch and not in
            // width.
            m_pBitsEnd = bits + static_cast<std::ptrdiff_t>(pitch) * height;
        }
        return bits;
    };
    Rect r;
    GetDrawRect(&r);
    switch (m_nDisplayMode) {
    case 0: {
        int cx = 0, cy = 0, r0 = 0, r1 = 0;
        // This return stands before the first ToggleOverlays(), so the two calls stay paired. A
        // ring thinner than 5 pixels is not drawn.
        if (!GetAnnulus(&cx, &cy, &r0, &r1) || r1 - r0 < 5) return;
        ToggleOverlays();
        if (uint8_t* bits = lock()) {
            DrawSectorPing(cx, cy, a, b, r0, r1, bits, samples, n, pitch);
            UnlockSurface(bits, m_pWork.get());
        }
        // Runs even when the lock failed; otherwise the first toggle would leave the overlays in
        // the wrong state.
        ToggleOverlays();
        break;
    }
    case 1:
        if (r.Height() < 5) return;
        ToggleOverlays();
        if (uint8_t* bits = lock()) {
            DrawBScanLine(a, b, bits, samples, n, pitch);
            UnlockSurface(bits, m_pWork.get());
        }
        ToggleOverlays();
        break;
    case 2:
        if (r.Height() < 5) return;
        // The scroll blits within the work surface, so it comes before the lock. It frees the row
        // that DrawSideScanLine() fills.
        ScrollSideScan();
        if (uint8_t* bits = lock()) {
            DrawSideScanLine(bits, samples, n, pitch);
            UnlockSurface(bits, m_pWork.get());
        }
        break;
    case 3:
        if (r.Height() < 5) return;
        // The curve replaces the one before it, so the view is redrawn first, where the other
        // modes add to the standing picture.
        Redraw(1);
        if (uint8_t* bits = lock()) {
            DrawAScanLine(bits, samples, n, pitch);
            UnlockSurface(bits, m_pWork.get());
        }
        if (m_bZoomBox) ToggleZoomBox();
        break;
    default: return;
    }
    BlitToScreen(m_pPrimary.get(), m_pWork.get(), 0);
}

uint8_t* CSonarGr::lock_for_ping(int* pitch, int* height) {
    *pitch = m_pWork->Pitch();
    *height = m_pWork->Height();
    // A lost surface has to be restored before it can be locked. If the lock still fails, the null
    // result makes DrawPing() skip the drawing.
    if (m_pWork->IsLost()) m_pWork->Restore();
    uint8_t* bits = m_pWork->Lock(false);  // the ping marks what it draws
    if (!bits) ReportDDError(sonar::kTextLock);
    return bits;
}

void CSonarGr::DrawSectorPing(int cx, int cy, double a, double b, int r0, int r1, uint8_t* bits, const uint8_t* samples,
                              int n, int pitch) {
    // Corners of the wedge between the angles a and b, in radians: A on the edge at a, B on the
    // edge at b, 0 at the inner and 1 at the outer radius.
    const Point A1{cx + ti(r1 * std::sin(a)), cy - ti(r1 * std::cos(a))};
    const Point A0{cx + ti(r0 * std::sin(a)), cy - ti(r0 * std::cos(a))};
    const Point B1{cx + ti(r1 * std::sin(b)), cy - ti(r1 * std::cos(b))};
    const Point B0{cx + ti(r0 * std::sin(b)), cy - ti(r0 * std::cos(b))};
    const double d0 = std::hypot(A0.x - B0.x, A0.y - B0.y);
    const double d1 = std::hypot(A1.x - B1.x, A1.y - B1.y);
    const int dx = std::abs(A1.x - A0.x), dy = std::abs(A1.y - A0.y);
    const int sx = A1.x > A0.x ? 1 : -1, sy = A1.y > A0.y ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    const int steps = major + 1;
    // Samples per step along the edge: 600 samples over a length of 300 pixels make 301 steps and
    // about 1.99 samples each.
    const double q = static_cast<double>(n) / steps;
    const double e = (d1 - d0) / steps;
    // The chords leave the edge at a at a right angle on its clockwise side, so b is expected
    // clockwise of a. Their length grows from d0 to d1 with the step.
    const double perpS = std::sin(a + sonar::disp::kPi / 2), perpC = std::cos(a + sonar::disp::kPi / 2);
    int err = 2 * minor - major;
    int x = A0.x, y = A0.y;
    for (int i = 0; i < steps; ++i) {
        const double c = d0 + i * e;
        const int ex = x + ti(c * perpS), ey = y - ti(c * perpC);
        int k = ti(i * q);
        if (k >= n) k = n - 1;
        const uint8_t index = samples[k];
        DrawLine(x, y, ex, ey, bits, index, pitch);
        // The chord is drawn again one column nearer to the centre, so neighbouring slanted chords
        // overlap and leave fewer gaps.
        if (x < cx) DrawLine(x + 1, y, ex + 1, ey, bits, index, pitch);
        else DrawLine(x - 1, y, ex - 1, ey, bits, index, pitch);
        // The test on major stops an endless loop when both ends of the edge fall on one pixel:
        // err would be 0 and never go down.
        while (err >= 0 && major > 0) {
            if (xMajor) y += sy;
            else x += sx;
            err -= 2 * major;
        }
        if (xMajor) x += sx;
        else y += sy;
        err += 2 * minor;
    }
}

void CSonarGr::DrawBScanLine(double a, double b, uint8_t* bits, const uint8_t* samples, int n, int pitch) {
    Rect r;
    GetDrawRect(&r);
    const int xa = BearingToX(sonar::disp::deg(a)), xb = BearingToX(sonar::disp::deg(b));
    // A wedge whose edges fall at opposite ends of the bearing axis gives xa > xb and is left out,
    // as it would otherwise be drawn across the whole picture.
    if (xa > xb || r.Height() - 2 <= 0) return;
    const double q = static_cast<double>(n) / (r.Height() - 2);
    double kq = 0.0;
    // Each row of the wedge is one span of one sample's level.
    const int x0 = std::max(xa, r.left + 1), x1 = std::min(xb, r.right - 1);
    // The nearest sample goes to the bottom row and later ones upwards. The loop covers Height - 2
    // rows, the number q was divided by: 856 samples in a height of 430 give q = 2.
    for (int y = r.bottom - 1; y >= r.top + 2; --y, kq += q) {
        int k = ti(kq);
        if (k >= n) k = n - 1;
        if (x0 <= x1) put_span(y, x0, x1, bits, samples[k], pitch);
    }
}

void CSonarGr::ScrollSideScan() {
    Rect r;
    GetDrawRect(&r);
    if (m_bZoomBox) ToggleZoomBox();
    // Markers and the zoom box are taken off before the move and put back after it, so they keep
    // their own places instead of scrolling with the picture.
    for (CMarker* m : m_arrMarkers) EraseMarker(m);
    if (m_pWork) {
        // The picture moves down by one row, which leaves row top + 1 for the new ping.
        const Rect to{r.left, r.top + 2, r.right, r.bottom - 1}, from{r.left, r.top + 1, r.right, r.bottom - 2};
        // When the screen shows the picture as it is, its part moves with the picture instead of
        // being converted anew.
        const bool follow = screen_follows();
        m_pWork->Blt(to, *m_pWork, from);
        if (follow) {
            const int ox = m_rcView.left, oy = m_rcView.top;
            // The primary surface uses screen coordinates, so the view's offset is added to both
            // rectangles.
            const Rect screenTo{to.left + ox, to.top + oy, to.right + ox, to.bottom + oy};
            if (m_pPrimary->Blt(screenTo, *m_pPrimary,
                                {from.left + ox, from.top + oy, from.right + ox, from.bottom + oy}) ==
                sonar::gfx::kDDOk) {
                if (m_pShown) m_pShown->Blt(to, *m_pShown, from);
                // The screen now carries the same move, so the moved area needs no second
                // transfer; what is drawn after this is marked anew.
                m_pWork->ClearDirty();
                screen_written(screenTo);
            } else {
                // The screen did not follow, so the record of what it shows no longer holds.
                m_bShownValid = 0;
            }
        }
    }
    if (m_bZoomBox) ToggleZoomBox();
    for (CMarker* m : m_arrMarkers) DrawMarker(m);
}

void CSonarGr::DrawSideScanLine(uint8_t* bits, const uint8_t* samples, int n, int pitch) {
    Rect r;
    GetDrawRect(&r);
    if (r.Width() - 2 <= 0) return;
    // The row that ScrollSideScan() has just freed.
    const int y = r.top + 1;
    const double q = static_cast<double>(n) / (r.Width() - 2);
    double kq = 0.0;
    // The row's ends are checked once; the pixels between them need no check of their own.
    const int W = m_rcView.Width(), H = m_rcView.Height(), size = pixel_size(m_nColours);
    const int x0 = std::max(r.left + 1, 0), x1 = std::min(r.right - 2, W - 1);
    const uint8_t* first = bits + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x0) * size;
    const uint8_t* last = bits + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x1) * size;
    // When the row lies in the view and both ends fit the locked memory, the columns from x0 to x1
    // can be written directly; other columns go through PutPixel().
    const bool checked = size > 0 && bits && y >= 0 && y < H && first >= m_pBitsStart && last + size <= m_pBitsEnd;
    for (int x = r.left + 1; x <= r.right - 2; ++x, kq += q) {
        int k = ti(kq);
        if (k >= n) k = n - 1;
        if (checked && x >= x0 && x <= x1) {
            // Level 0 is skipped here because write_pixel() lacks the transparency test of
            // PutPixel().
            if (samples[k] != 0)
                write_pixel(bits + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * size, size,
                            samples[k], m_ColourMap);
        } else {
            PutPixel(x, y, bits, samples[k], pitch);
        }
    }
    if (checked && x0 <= x1) ping_drew(x0, y, x1, y);
}

void CSonarGr::DrawAScanLine(uint8_t* bits, const uint8_t* samples, int n, int pitch) {
    Rect r;
    GetDrawRect(&r);
    if (r.Width() - 2 <= 0) return;
    const double q = static_cast<double>(n) / (r.Width() - 2);
    double jq = 0.0;
    int px = 0, py = 0;
    int k = 0;
    for (int x = r.left + 1; x <= r.right - 2; ++x, ++k) {
        if (k >= 2) jq += q;  // j = 0 for the first two points, then k - 1
        int j = ti(jq);
        if (j >= n) j = n - 1;
        // Sample level 10 is the base line: it lands on the bottom edge, and a sample of 70
        // becomes level 60, half way up.
        const int y = LevelToY(samples[j] - 10);
        // The first point has no predecessor and is only remembered. Level 100 lies outside the
        // speckled levels, so the curve is solid at scan rate 0 too.
        if (k > 0) DrawLine(px, py, x, y, bits, 100, pitch);
        px = x;
        py = y;
    }
}

// --- Frozen picture gain ----------------------------------------------------------------------------
int CSonarGr::AdjustPixelLevel(uint8_t* pixel, double factor) {
    // Only in the 256-colour format is a byte a level; in the others the picture is left
    // unchanged.
    if (m_nColours != 256u) return 1;
    if (pixel < m_pBitsStart || pixel >= m_pBitsEnd) return 0;
    const uint8_t v = *pixel;
    if (v >= 246) return 1;  // system colours (labels, outline) keep their colour
    const bool overlay = v >= 128;
    // Overlay pixels are turned back into their level, adjusted like the rest and stored inverted
    // again: 195 is level 60, becomes 70 at factor 0.2 and is stored as 185.
    int L = overlay ? 255 - v : v;
    // The distance from level 10 is scaled, so level 10 itself does not move.
    L = L + ti((L - 10) * factor);
    // The upper limit of 127 keeps a plain pixel out of the overlay half of the byte range.
    L = std::clamp(L, 10, 127);
    *pixel = static_cast<uint8_t>(overlay ? 255 - L : L);
    return 1;
}

void CSonarGr::AdjustImageGain(int delta) {
    if (!m_pWork) return;
    const double factor = delta / 100.0;
    ToggleOverlays();
    int pitch = 0, width = 0, height = 0;
    if (uint8_t* bits = LockSurface(&pitch, &width, &height, m_pWork.get())) {
        m_pBitsStart = bits;
        m_pBitsEnd = bits + static_cast<std::ptrdiff_t>(pitch) * height;
        // The walk covers the whole locked block byte by byte, row padding included, which is why
        // it needs no width.
        for (uint8_t* p = bits; p < m_pBitsEnd; ++p) AdjustPixelLevel(p, factor);
        UnlockSurface(bits, m_pWork.get());
    }
    ToggleOverlays();
    BlitToScreen(m_pPrimary.get(), m_pWork.get(), 0);
}
