// CSonarGr: construction, surfaces, palette and colour schemes, colour map, surface access,
// border colour, image capture, save, load and clipboard, and the view's ping sound.
#include "sonar/sonar_gr.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "display_math.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/bitmap_file.hpp"
#include "sonar/ping_sound.hpp"
#include "sonar/status_bar.hpp"
#include "panel/control_panel_sheet.hpp"
#include "sonar/sonar.hpp"
#include "sonar/view_host.hpp"

using sonar::gfx::PaletteEntry;
using sonar::gfx::Rect;
using sonar::gfx::Surface;

// Draws a sonar view into an off-screen work surface and copies it to the view's rectangle on a
// 32-bit screen surface shared by the views, which the view host then presents. Init comes first,
// since it stores the sonar and window that IsReady needs; IsReady then takes the geometry from
// the host and lets Resize create the work surface. Palette entries become pixel values through
// DDColorMatch. A blit converts just the changed region while shown_in_step holds, and the whole
// picture after a new surface, a move or, on an 8-bit surface, a palette change. Saving and
// loading images go through a separate capture surface.
uint32_t g_bDirectDrawLib = 0;
// Holds the border pixel of whichever view matched its border colour last; a view's own value is
// m_nBorderPixel, which LoadImage reads.
uint32_t g_nBorderPixel = 0;
// Corner colours of palette scheme 3: BuildPalette runs 15 ramps between neighbours, so the order
// matters and all 16 are used.
COLORREF g_CustomColours[16] = {
    RGB(0x00, 0x00, 0x00), RGB(0x14, 0x14, 0x14), RGB(0x19, 0x19, 0x28), RGB(0x28, 0x28, 0x37),
    RGB(0x19, 0x34, 0x5A), RGB(0x00, 0x41, 0x69), RGB(0x00, 0x4E, 0x32), RGB(0x00, 0x5A, 0x00),
    RGB(0x2A, 0x67, 0x00), RGB(0x50, 0x75, 0x00), RGB(0x78, 0x4E, 0x00), RGB(0x98, 0x62, 0x00),
    RGB(0xAA, 0x62, 0x00), RGB(0xB4, 0x75, 0x00), RGB(0xB4, 0x87, 0x00), RGB(0xB4, 0x00, 0x00)};
// Area of the capture surface in use, with its corner at 0,0. SaveImage sets it when it captures
// and reads it again when it prints, so printing depends on an earlier capture.
Rect g_rcCapture;

// Shared by all views. Init derives the colour count from it and Resize the depth of the work
// surface, so a change takes effect when these run again.
int CSonarGr::s_nDisplayBits = 8;
int CSonarGr::s_nFailStep = 0;

namespace {

// Entries are 0xRRGGBB, with red in the high byte, unlike COLORREF. The 118 values fill palette
// entries 10 to 127 of scheme 1, so the count must match that range.
constexpr uint32_t kColour2[118] = {
    0x000000, 0x000078, 0x00008C, 0x0000A0, 0x0000B4, 0x0000B4, 0x0000C0, 0x0000CC, 0x0000D8, 0x0000E4, 0x0000F0,
    0x0000FC, 0x0010FC, 0x0020FC, 0x0030FC, 0x0040FC, 0x0050FC, 0x0060FC, 0x0070FC, 0x0078FC, 0x0088FC, 0x0098FC,
    0x00A8FC, 0x00B8FC, 0x00CCC8, 0x00D0B0, 0x00D4A0, 0x00D890, 0x00DC80, 0x00E070, 0x00E460, 0x00E850, 0x00EC40,
    0x00F030, 0x00F420, 0x00F810, 0x00F400, 0x10F400, 0x20F000, 0x30EC00, 0x40E800, 0x50E800, 0x60E400, 0x70E000,
    0x80DC00, 0x90D800, 0xA0D400, 0xB0D000, 0xC0D400, 0xD0D000, 0xE0CC00, 0xF0C800, 0xFCC000, 0xFCC000, 0xFCC000,
    0xFCC000, 0xFCC000, 0xFCC000, 0xFCC000, 0xFCC000, 0xFCC000, 0xFCC000, 0xFCC000, 0xFCC000, 0xFCC400, 0xFCC800,
    0xFCCC00, 0xFCD000, 0xFCD400, 0xFCD800, 0xFCDC00, 0xFCE000, 0xFCE400, 0xFCF000, 0xFCFC00, 0xFCFC00, 0xFCFC00,
    0xFCFC00, 0xFCFC00, 0xFCFC00, 0xFCFC00, 0xFCFC00, 0xFCFC00, 0xFCFC00, 0xFCFC00, 0xFCFC0C, 0xFCFC18, 0xFCFC24,
    0xFCFC30, 0xFCF83C, 0xFCFC48, 0xFCFC54, 0xFCFC60, 0xFCFC6C, 0xFCFC78, 0xFCFC84, 0xFCFC90, 0xFCFC9C, 0xFCFCA8,
    0xFCFCB4, 0xFCFCC0, 0xFCFCCC, 0xFCFCD8, 0xFCFCE4, 0xFCFCF0, 0xFCFCFC, 0xFCFCFC, 0xFCFCFC, 0xFCFCFC, 0xFCFCFC,
    0xFCFCFC, 0xFCFCFC, 0xFCFCFC, 0xFCFCFC, 0xFCFCFC, 0xFCFCFC, 0xFC60E0, 0xFC48D8};

// Swaps the byte order: 0x000055 (blue 0x55) becomes the COLORREF 0x550000, where blue is the high
// byte.
constexpr COLORREF hex(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

/// The one screen of the process: the main frame's client area, shared by every view.
std::weak_ptr<Surface> g_screen;

/// Every view's display object, so that a blit can tell the others where it overwrote the screen.
std::vector<CSonarGr*>& all_views() {
    // Built on the first call, so the list exists however early a CSonarGr is constructed.
    static std::vector<CSonarGr*> views;
    return views;
}

// The right and bottom edges are exclusive, so views that merely touch do not overlap: 0..10 and
// 10..20 fail the test because 10 < 10 is false.
bool overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The global pointer is weak, so the screen lives as long as some view holds it. On a size change
// the old picture is blitted over the new surface, while other views keep the old surface until
// their own IsReady notices the new size.
std::shared_ptr<Surface> screen_of(int width, int height) {
    auto s = g_screen.lock();
    if (s && s->Width() == width && s->Height() == height) return s;
    auto fresh = std::make_shared<Surface>(width, height, 32);
    if (s) fresh->Blt({0, 0, width, height}, *s, {0, 0, s->Width(), s->Height()});
    g_screen = fresh;
    return fresh;
}

}  // namespace

void sonar::SpeckleRandom::discard(uint64_t n) {
    // state x a^n (mod m), a^n by squaring.
    constexpr uint64_t kModulus = 2147483647u;
    uint64_t factor = 1, a = 48271u;
    // Walks the bits of n from the lowest, squaring a at each step. For n = 5 (binary 101) the
    // factor takes a, skips a^2 and takes a^4, giving a^5. Operands stay below 2^31 after each
    // reduction, so the products fit in 64 bits.
    for (; n; n >>= 1, a = a * a % kModulus) {
        if (n & 1u) factor = factor * a % kModulus;
    }
    state = static_cast<uint32_t>(uint64_t{state} * factor % kModulus);
}

// --- Construction -----------------------------------------------------------------------------
CSonarGr::CSonarGr(QWidget* view) : m_hWnd(view) {
    std::memset(m_ColourMap, 0, sizeof m_ColourMap);
    // Marks the colour map as not built yet; ApplyPalette tests this entry and builds the map when
    // it finds the mark.
    m_ColourMap[0] = 0xFFFFFFFFu;
    ResetHeadLine();
    all_views().push_back(this);
}

// The view leaves the shared list before anything is released, so that a loop over all views
// cannot reach a half-destroyed one. Resetting m_pPrimary gives up this view's share of the
// screen; other views may still hold it.
CSonarGr::~CSonarGr() {
    auto& views = all_views();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    if (m_pPrimary && m_pPrimary->IsLost()) m_pPrimary->Restore();
    m_pPrimary.reset();
    ReleaseSurface(m_pWork);
    ReleaseSurface(m_pCapture);
    m_pPalette = 0;
    m_pDD = 0;
    // The view owns its markers: pointers put in this list must come from new and must not be
    // deleted elsewhere while they are in it.
    for (CMarker* m : m_arrMarkers) delete m;
    m_arrMarkers.clear();
    delete m_pSound;
    m_pSound = nullptr;
}

// --- Ping sound ---------------------------------------------------------------------------------------
// CSonar's part: once per new ping, from UpdateGr.
int64_t (*CSonar::s_pfnSoundClock)() = [] { return static_cast<int64_t>(std::time(nullptr)); };
// Shared by all sonars; a negative value means that no ping has set the time yet.
int64_t CSonar::s_nLastSoundStart = -1;

void CSonar::SoundPing() {
    const int64_t now = s_pfnSoundClock();
    // The first ping just starts the clock and is not heard. If it comes at second 100, another
    // ping in second 100 fails the test against 101 below, and one at 101 switches the sound on.
    if (s_nLastSoundStart < 0) s_nLastSoundStart = now;
    if (!m_pGr) return;
    // The control panel's current sonar and whether it is the active window (a headless host
    // keeps the panel's state without a window).
    const orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel();
    const CSonar* current = panel ? panel->GetCurrentSonar() : sonar::panel_sonar();
    const bool panelActive = panel ? panel->IsActive() != 0 : sonar::status_bar().PanelActive();
    if (current != this) {
        m_pGr->EnablePingSound(0);
        return;
    }
    // The same three conditions as in OwnsStatusBar: one of an active view, a cleared
    // m_bNoHostSensor or an active panel is enough to keep the sound.
    if (!m_bViewActive && m_bNoHostSensor && !panelActive) {
        m_pGr->EnablePingSound(0);
        return;
    }
    if (!m_pCfg->m_bSound) {
        m_pGr->EnablePingSound(0);
        return;
    }
    // Has no effect while the sound is off, because CSonarGr::SetPingPitch returns early then. The
    // ping that switches the sound on therefore sets no pitch; the next one does.
    m_pGr->SetPingPitch(reinterpret_cast<const signed char*>(m_pLink->m_Line.m_Samples),
                        std::min<int>(m_pCfg->m_nSamples, sonar::kMaxSamples));
    // A clock set back waits until it passes the stored time again.
    if (now >= s_nLastSoundStart + 1) {
        s_nLastSoundStart = now;
        m_pGr->EnablePingSound(1);
    }
}

void CSonarGr::CreatePingSound(QWidget*) {
    // Created once and kept, so running Init again does not replace a sound that is already in
    // use.
    if (!m_pSound) m_pSound = new orvek::sonar::CPingSound("sonar.wav");
}

void CSonarGr::SetPingPitch(const signed char* samples, int count) {
    if (!m_pSound || !m_bSoundOn || count <= 0 || !samples) return;
    m_pSound->SetPingPitch(reinterpret_cast<const int8_t*>(samples), std::min<int>(count, sonar::kMaxSamples));
}

void CSonarGr::EnablePingSound(int on) {
    // Reduced to 0 or 1 so that the comparison with m_bSoundOn works: a 2 while the sound is on
    // counts as no change, and the player is not called again.
    on = on ? 1 : 0;
    if (!m_pSound || m_bSoundOn == on) return;
    m_pSound->EnablePingSound(on);
    m_bSoundOn = on;
}

// Puts settings that are out of range back to a default and returns true if it changed one, so the
// caller can tell that the stored values differ. An origin of 8 is kept, while 9 becomes 4.
bool CSonarGr::Validate() {
    bool changed = false;
    if (m_nOrigin > 8) {
        m_nOrigin = 4;
        changed = true;
    }
    if (m_nDisplayMode > 3) {
        m_nDisplayMode = 0;
        changed = true;
    }
    if (m_nPalette > 3) {
        m_nPalette = 0;
        changed = true;
    }
    return changed;
}

// Without a sonar the text is dropped, so m_pSonar has to be set before an error can be reported.
void CSonarGr::ReportDDError(const std::string& text) {
    if (m_pSonar) m_pSonar->StatusMsg(text);
}

// A code without a known name sends nothing. Callers follow this with a general text of their own,
// so the user still gets a message.
void CSonarGr::DDErrorText(sonar::gfx::HRESULT code) {
    if (const char* name = sonar::gfx::dd_error_name(code)) ReportDDError(std::string(name) + "!");
}

// --- Init, IsReady, Resize ----------------------------------------------------------------------
int CSonarGr::Init(CSonar* sonar, QWidget* view) {
    // The flag belongs to the process: once one view has passed this step, later views skip it.
    if (!g_bDirectDrawLib) {
        if (fails(1)) {
            m_pSonar = sonar;  // so that the text reaches the status line
            ReportDDError(sonar::kTextNoLibrary);
            return 0;
        }
        g_bDirectDrawLib = 1;
    }
    m_pSonar = sonar;
    if (sonar && sonar->m_pCfg) {
        m_nWindowStartCm = sonar->m_pCfg->m_nWindowStart;
        m_nWindowEndCm = sonar->m_pCfg->m_nWindowEnd;
    }
    m_hWnd = view;
    if (fails(2)) return ReportDDError(sonar::kTextNoDevice), 0;
    m_pDD = 1;
    if (fails(3)) return ReportDDError(sonar::kTextCoopLevel), 0;
    sonar::ViewGeometry g;
    const bool haveGeometry = sonar::view_host().Geometry(view, g);
    if (fails(4)) {
        DDErrorText(sonar::gfx::kDDErrGeneric);
        ReportDDError(sonar::kTextCreateSurface);
        return 0;
    }
    // Without geometry this asks for a 0 by 0 screen; IsReady replaces it as soon as the host
    // gives a frame size that differs.
    m_pPrimary = screen_of(haveGeometry ? g.nFrameWidth : 0, haveGeometry ? g.nFrameHeight : 0);
    if (fails(5)) return ReportDDError(sonar::kTextCreateClipper), 0;
    if (fails(6)) return ReportDDError(sonar::kTextClipperHwnd), 0;
    if (fails(7)) return ReportDDError(sonar::kTextSetClipper), 0;
    m_pClipper = 1;
    // The screen's depth (the device context of the view window).
    if (haveGeometry) {
        m_nScreenWidth = g.nScreenWidth;
        m_nScreenHeight = g.nScreenHeight;
        m_nScreenBits = g.nScreenBits;
        m_nColourBits = s_nDisplayBits;
        const double colours = std::pow(2.0, m_nColourBits);
        // Keeps the low 32 bits of the count. At 8 bits that is 256; at 32 bits the count is 2^32,
        // whose low half is 0, so the next line stores the largest value instead.
        uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(colours) & 0xFFFFFFFFu);
        m_nColours = low == 0 ? 0xFFFFFFFFu : low;
    }
    // Comes after the colour count, which BuildColourMap reads. On a first Init there is no work
    // surface, so the map stays marked as not built and is left to ApplyPalette.
    if (!m_pPalette) CreateColourPalette(m_nPalette);
    m_hPen = m_nColours <= 256u ? RGB(255, 0, 0) : RGB(0, 0, 0);
    CreatePingSound(view);
    // Markers read before the view existed get their readout windows on it now.
    for (CMarker* m : m_arrMarkers) m->AttachWindows(view);
    m_Font = {"Arial", 12};
    return 1;
}

int CSonarGr::IsReady() {
    // Cleared first, so that each early return below leaves the view marked as not ready.
    m_bReady = 0;
    if (!m_hWnd || !m_pSonar || !g_bDirectDrawLib) return 0;
    sonar::ViewGeometry g;
    if (!sonar::view_host().Geometry(m_hWnd, g)) return 0;
    if (!m_pPrimary || m_pPrimary->Width() != g.nFrameWidth || m_pPrimary->Height() != g.nFrameHeight)
        m_pPrimary = screen_of(g.nFrameWidth, g.nFrameHeight);
    if (!RestoreIfLost(m_pPrimary.get())) return 0;
    if (!RestoreIfLost(m_pWork.get())) return 0;
    // A hidden view is no resize: it keeps its surface and picture at its last place and size
    // until it is shown again, and is ready while it has them.
    m_bHidden = g.bShown ? 0 : 1;
    if (m_bHidden) {
        m_bReady = m_pWork ? 1 : 0;
        return static_cast<int>(m_bReady);
    }
    const int ok = Resize(&g.rcView);
    m_bReady = ok && m_pWork ? 1 : 0;
    return ok;
}

// A null surface counts as success, since there is nothing to restore. IsReady relies on this
// before the first Resize has made a work surface.
int CSonarGr::RestoreIfLost(Surface* surface) {
    if (!surface || !surface->IsLost()) return 1;
    return surface->Restore() == sonar::gfx::kDDOk ? 1 : 0;
}

int CSonarGr::Resize(const Rect* screenRect) {
    if (!m_pSonar || !screenRect) return 0;
    // Tests the surface as well as the rectangle: after a failed creation the rectangle is already
    // stored, and the next call with the same one must still try again.
    if (*screenRect == m_rcView && m_pWork) return 1;
    const int w = screenRect->Width(), h = screenRect->Height();
    // The view has moved but kept its size, so the picture stays. m_rcShown no longer equals
    // m_rcView, which makes the next blit convert the whole picture at the new place.
    if (m_pWork && w == m_rcView.Width() && h == m_rcView.Height()) {
        m_rcView = *screenRect;
        m_ptViewCentre = {w / 2, h / 2};
        return 1;
    }
    m_rcView = *screenRect;
    m_ptViewCentre = {w / 2, h / 2};
    CancelZoom();
    ReleaseSurface(m_pWork);
    if (fails(10) || w <= 0 || h <= 0) {
        DDErrorText(sonar::gfx::kDDErrInvalidParams);
        ReportDDError(sonar::kTextCreateSurface);
        return 0;
    }
    // A display of up to 8 bits gets an 8-bit surface whose pixels are palette indices; a deeper
    // one gets the display's own depth.
    m_pWork = std::make_unique<Surface>(w, h, s_nDisplayBits <= 8 ? 8 : s_nDisplayBits);
    // The surface points at this object's own entries, and shown_in_step compares that pointer. A
    // later change to m_Entries thus recolours the picture without touching its pixels.
    m_pWork->m_pPalette = m_Entries;
    // A pixel value is valid for the surface it was matched on, so the border is matched again for
    // the new one.
    g_nBorderPixel = m_nBorderPixel = DDColorMatch(m_pWork.get(), m_crBorderColour);
    Redraw(1);
    return 1;
}

void CSonarGr::ReleaseSurface(std::unique_ptr<Surface>& surface) {
    if (surface) {
        if (RestoreIfLost(surface.get())) {
            if (surface->Lock()) surface->Unlock();
        }
    }
    surface.reset();
}

// --- Palette ------------------------------------------------------------------------------------
int CSonarGr::CreateColourPalette(uint8_t scheme) {
    // The first and last ten entries carry their own index instead of a colour, which leaves them
    // to the system. BuildPalette writes 10 to 245 and must keep out of these.
    for (int i = 0; i < 10; ++i) m_Entries[i] = {static_cast<uint8_t>(i), 0, 0, sonar::gfx::kPcExplicit};
    for (int i = 246; i < 256; ++i) m_Entries[i] = {static_cast<uint8_t>(i), 0, 0, sonar::gfx::kPcExplicit};
    BuildPalette(m_Entries, scheme);
    BuildColourMap(m_pWork.get());
    if (fails(8)) return ReportDDError(sonar::kTextCreatePalette), 0;
    m_pPalette = 1;
    if (m_nColours == 256 && fails(9)) return ReportDDError(sonar::kTextSetPalette), 0;
    return 1;
}

// The end index is exclusive and the end colour is not reached; the next ramp starts with it. In
// scheme 0, blue rises from 0 to 85 over entries 10 to 28: entry 28 gets 85 * 18 / 19, cut to 80,
// and entry 29 starts the next ramp at 85. An empty range writes nothing and does not divide.
void CSonarGr::BuildColourRamp(PaletteEntry* e, int first, int last, COLORREF from, COLORREF to) {
    const double fr = from & 0xFF, fg = (from >> 8) & 0xFF, fb = (from >> 16) & 0xFF;
    const double tr = to & 0xFF, tg = (to >> 8) & 0xFF, tb = (to >> 16) & 0xFF;
    for (int i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / static_cast<double>(last - first);
        e[i].red = static_cast<uint8_t>(static_cast<int>(fr + (tr - fr) * t));
        e[i].green = static_cast<uint8_t>(static_cast<int>(fg + (tg - fg) * t));
        e[i].blue = static_cast<uint8_t>(static_cast<int>(fb + (tb - fb) * t));
        e[i].flags = sonar::gfx::kPcReserved;
    }
}

void CSonarGr::BuildPalette(PaletteEntry* e, uint8_t scheme) {
    switch (scheme) {
    case 0: {
        const COLORREF a[] = {hex(0x000000), hex(0x000055), hex(0x005555), hex(0x7F7F00),
                              hex(0xAAAA00), hex(0xFFFF00), hex(0xFFFFFF)};
        BuildColourRamp(e, 10, 29, a[0], a[1]);
        BuildColourRamp(e, 29, 48, a[1], a[2]);
        BuildColourRamp(e, 48, 68, a[2], a[3]);
        BuildColourRamp(e, 68, 88, a[3], a[4]);
        BuildColourRamp(e, 88, 108, a[4], a[5]);
        // No ramp follows this one, so pure white is not reached: entry 127 has a blue of 255 * 19
        // / 20, cut to 242.
        BuildColourRamp(e, 108, 128, a[5], a[6]);
        break;
    }
    case 1:
        for (int i = 0; i < 118; ++i) {
            const uint32_t c = kColour2[i];
            e[10 + i] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                         sonar::gfx::kPcReserved};
        }
        break;
    case 2:
        for (int i = 0; i < 118; ++i) {
            // Integer division spreads the greys over the full range: i = 0 gives 0, 58 gives 126
            // and 117 gives 255.
            const auto v = static_cast<uint8_t>(255 * i / 117);
            e[10 + i] = {v, v, v, sonar::gfx::kPcReserved};
        }
        break;
    case 3:
        BuildColourRamp(e, 10, 17, g_CustomColours[0], g_CustomColours[1]);
        BuildColourRamp(e, 17, 24, g_CustomColours[1], g_CustomColours[2]);
        // Two ramps of 7 entries and these 13 of 8 make 118, filling 10 to 127 exactly; the last
        // runs from 120 to 127.
        for (int k = 0; k <= 12; ++k)
            BuildColourRamp(e, 24 + 8 * k, 32 + 8 * k, g_CustomColours[k + 2], g_CustomColours[k + 3]);
        break;
    // An unknown scheme leaves entries 10 to 127 as they were.
    default: break;
    }
    for (int i = 128; i < 246; ++i) e[i] = {255, 0, 0, sonar::gfx::kPcReserved};
}

void CSonarGr::BuildColourMap(Surface* surface) {
    // With 256 colours the map is not built, so its mark stays and ApplyPalette calls here again
    // each time, returning at once.
    if (!surface || m_nColours == 256) return;
    for (int i = 0; i < 256; ++i) {
        const uint32_t v = DDColorMatch(surface, sonar::gfx::entry_colour(m_Entries, i));
        // The value 0xFFFFFFFF means that the match failed. Stopping here leaves lower entries
        // with new values and the rest with old ones.
        if (v == 0xFFFFFFFFu) {
            orvek::sensor::ui().message_box(sonar::kAppCaption, sonar::kTextColourMap,
                                            orvek::sensor::kMbOk | orvek::sensor::kMbIconError);
            return;
        }
        m_ColourMap[i] = v;
    }
}

// Finds the pixel value for a colour by drawing it at 0,0 and reading the raw bytes back. The
// pixel there is saved first and written back at the end, so a successful match leaves the picture
// as it was.
uint32_t CSonarGr::DDColorMatch(Surface* surface, COLORREF colour) {
    if (colour == 0xFFFFFFFFu || !surface) return 0xFFFFFFFFu;
    if (surface->m_bFailDC) {
        orvek::sensor::ui().message_box(sonar::kAppCaption, sonar::kTextMatchDC, orvek::sensor::kMbOk);
        return 0xFFFFFFFFu;
    }
    const uint32_t saved = surface->ReadPixel(0, 0);
    {
        // The inner block ends the canvas before the surface is locked for reading.
        Canvas dc(*surface);
        dc.SetPixel(0, 0, colour);
    }
    if (surface->IsLost()) surface->Restore();
    uint8_t* bits = surface->Lock();
    if (!bits) {
        orvek::sensor::ui().message_box(sonar::kAppCaption, sonar::kTextMatchLock, orvek::sensor::kMbOk);
        return 0xFFFFFFFFu;
    }
    uint32_t v = 0;
    // The copy is limited to the size of the buffer, as a tiny surface can hold fewer than four
    // bytes.
    std::memcpy(&v, bits, std::min<std::size_t>(4, surface->m_Bits.size()));
    // Cuts off the neighbouring pixels that were read along: at 8 bits the mask is 0xFF, at 16
    // bits 0xFFFF. A depth of 32 is left out because shifting a 32-bit value by 32 is undefined.
    if (surface->Bpp() != 32) v &= (1u << surface->Bpp()) - 1u;
    surface->Unlock();
    surface->WritePixel(0, 0, saved);
    return v;
}

int CSonarGr::ApplyPalette(uint8_t scheme) {
    // Must come first: it can create the work surface that BuildColourMap needs.
    if (!IsReady()) return 0;
    BuildPalette(m_Entries, scheme);
    if (scheme != m_nPalette || m_ColourMap[0] == 0xFFFFFFFFu) BuildColourMap(m_pWork.get());
    // One palette update recolours the whole picture of a 256-colour display; no pixel is touched
    // (the border keeps the entry its colour was matched to, and that entry's colour in the scheme).
    m_nPalette = scheme;
    // Without a palette object a 256-colour display cannot show the scheme, so this is a failure
    // there; at other depths the entries and the map are enough.
    if (!m_pPalette) return m_nColours != 256 ? 1 : 0;
    if (fails(11)) return ReportDDError(sonar::kTextSetEntries), 0;
    if (m_nColours == 256 && fails(9)) return ReportDDError(sonar::kTextSetPalette), 0;
    return 1;
}

// --- Surface access -------------------------------------------------------------------------------
uint8_t* CSonarGr::LockSurface(int* pitch, int* width, int* height, Surface* surface) {
    if (!surface) return nullptr;
    // Width and height are filled in just when a pitch is asked for; with a null pitch they are
    // left untouched.
    if (pitch) {
        *pitch = surface->Pitch();
        if (width) *width = surface->Width();
        if (height) *height = surface->Height();
    }
    if (surface->IsLost()) surface->Restore();
    uint8_t* bits = surface->Lock();
    if (!bits) ReportDDError(sonar::kTextLock);
    return bits;
}

void CSonarGr::UnlockSurface(void*, Surface* surface) {
    if (surface && surface->Unlock() != sonar::gfx::kDDOk) ReportDDError(sonar::kTextUnlock);
}

// Hands out a canvas on the work surface, which must go back through ReleaseSurfaceDC. On failure
// the output is null and the result 0.
int CSonarGr::GetSurfaceDC(Canvas** out) {
    if (!out) return 0;
    *out = nullptr;
    if (!m_pWork || m_pWork->m_bFailDC || m_pWork->IsLost()) {
        ReportDDError(sonar::kTextLockDC);
        return 0;
    }
    for (DCSlot& slot : m_DCs) {
        if (slot.inUse) continue;
        // A kept canvas is tied to the surface it was made for. A different serial means that
        // Resize has replaced the work surface since, so a new canvas is needed.
        if (!slot.dc || slot.serial != m_pWork->Serial()) {
            slot.dc = std::make_unique<Canvas>(*m_pWork);
            slot.serial = m_pWork->Serial();
        } else {
            slot.dc->Reset();
        }
        slot.inUse = true;
        *out = slot.dc.get();
        return 1;
    }
    *out = new Canvas(*m_pWork);  // more contexts at once than are kept
    return 1;
}

int CSonarGr::ReleaseSurfaceDC(Canvas* dc) {
    if (!dc) return 0;
    for (DCSlot& slot : m_DCs) {
        // A canvas from a slot is kept for the next request. One that matches no slot was
        // allocated by GetSurfaceDC as an extra and is deleted below, so canvases from elsewhere
        // must not be passed in.
        if (slot.dc.get() == dc) {
            slot.inUse = false;
            return 1;
        }
    }
    delete dc;
    return 1;
}

// --- Showing the picture ------------------------------------------------------------------------
// The screen keeps what each view showed. A blit of the work surface onto the screen converts
// only the work surface's changed region while the screen still shows the rest of it: the same
// surfaces, the same place, the same palette, and no other view or a loaded bitmap written over it.
bool CSonarGr::shown_in_step() const {
    if (!m_bShownValid || !m_pWork || !m_pPrimary) return false;
    if (m_nShownWork != m_pWork->Serial() || m_nShownScreen != m_pPrimary->Serial() || !(m_rcShown == m_rcView))
        return false;
    // Deeper surfaces hold colours directly, so the palette does not matter for them. An 8-bit one
    // also needs unchanged entries, for which m_ShownLut was computed, and a shown copy of the
    // same size.
    return m_pWork->Bpp() != 8 ||
           (m_pWork->m_pPalette == m_Entries && std::memcmp(m_ShownEntries, m_Entries, sizeof m_Entries) == 0 &&
            m_pShown && m_pShown->Width() == m_pWork->Width() && m_pShown->Height() == m_pWork->Height());
}

// Records the state that shown_in_step compares against. It takes a copy of the whole work
// surface, so it may run just after a blit of the whole picture.
void CSonarGr::shown_now() {
    m_bShownValid = 1;
    m_nShownWork = m_pWork->Serial();
    m_nShownScreen = m_pPrimary->Serial();
    m_rcShown = m_rcView;
    std::memcpy(m_ShownEntries, m_Entries, sizeof m_Entries);
    if (m_pWork->Bpp() != 8) return;
    // Translates each palette index to a screen pixel once, so that show_changed can look pixels
    // up instead of converting colours.
    for (uint32_t i = 0; i < 256; ++i) m_ShownLut[i] = m_pPrimary->PixelOfColour(m_pWork->ColourOfPixel(i));
    if (!m_pShown || m_pShown->Width() != m_pWork->Width() || m_pShown->Height() != m_pWork->Height())
        m_pShown = std::make_unique<Surface>(m_pWork->Width(), m_pWork->Height(), 8);
    m_pShown->m_Bits = m_pWork->m_Bits;
}

// Within the changed region, only the pixels that differ from what the screen shows are converted:
// an A-scan draws its whole view again for every ping but changes only its trace.
sonar::gfx::HRESULT CSonarGr::show_changed() {
    // Expects shown_in_step to have held just before: the 8-bit path uses m_pShown and m_ShownLut
    // without checking them.
    const sonar::gfx::DirtyRegion& region = m_pWork->Dirty();
    if (m_pWork->Bpp() != 8 || m_pPrimary->Bpp() != 32)
        return m_pPrimary->BltRegion(m_rcView.left, m_rcView.top, *m_pWork, region);
    if (m_pPrimary->IsLost() || m_pWork->IsLost()) return sonar::gfx::kDDErrSurfaceLost;
    if (m_pPrimary->m_bFailBlt) return sonar::gfx::kDDErrGeneric;
    const int ox = m_rcView.left, oy = m_rcView.top;
    for (int i = 0; i < region.count; ++i) {
        const Rect& r = region.rects[i];
        // Clips in work surface coordinates, where -ox is the column that falls on screen column
        // 0. A view at left -20 starts at x = 20; one at left 600 on a screen 640 wide ends before
        // x = 40.
        const int x0 = std::max(r.left, -ox), x1 = std::min({r.right, m_pPrimary->Width() - ox, m_pWork->Width()});
        const int y0 = std::max(r.top, -oy), y1 = std::min({r.bottom, m_pPrimary->Height() - oy, m_pWork->Height()});
        for (int y = y0; y < y1; ++y) {
            const uint8_t* work = m_pWork->Row(y);
            uint8_t* shown = m_pShown->Row(y);
            uint8_t* screen = m_pPrimary->Row(y + oy) + 4 * static_cast<std::ptrdiff_t>(ox);
            for (int x = x0; x < x1; x += 16) {
                const int e = std::min(x + 16, x1);
                // Compares 16 pixels at a time and skips equal runs; a shorter tail is converted
                // without comparing. From 5 to 40 the runs start at 5 and 21, and the tail covers
                // 37 to 39.
                if (e - x == 16 && std::memcmp(work + x, shown + x, 16) == 0) continue;
                std::memcpy(shown + x, work + x, static_cast<std::size_t>(e - x));
                for (int k = x; k < e; ++k) std::memcpy(screen + 4 * k, &m_ShownLut[work[k]], 4);
            }
        }
    }
    return sonar::gfx::kDDOk;
}

// Views on the same screen whose shown area overlaps the rectangle lose their valid mark, so their
// next blit converts the whole picture.
void CSonarGr::screen_written(const Rect& rect) {
    for (CSonarGr* other : all_views()) {
        if (other != this && other->m_pPrimary == m_pPrimary && overlap(other->m_rcShown, rect))
            other->m_bShownValid = 0;
    }
}

void CSonarGr::ping_drew(int x0, int y0, int x1, int y1) {
    // Both corners are inclusive and may come in either order; adding 1 makes the far edges
    // exclusive. A line from 10,5 to 3,8 gives left 3, top 5, right 11, bottom 9.
    const Rect r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
    if (m_rcPing.Empty()) m_rcPing = r;
    else
        m_rcPing = {std::min(m_rcPing.left, r.left), std::min(m_rcPing.top, r.top), std::max(m_rcPing.right, r.right),
                    std::max(m_rcPing.bottom, r.bottom)};
}

// Updates the screen surface without presenting it or counting a blit. False means that the caller
// still needs BlitToScreen; the ping area has by then moved into the dirty region, so that blit
// includes it.
bool CSonarGr::screen_follows() {
    if (!m_pWork || !m_pPrimary) return false;
    m_pWork->MarkDirty(m_rcPing);
    m_rcPing = {};
    if (!shown_in_step() || m_rcView.left < 0 || m_rcView.top < 0 || m_rcView.right > m_pPrimary->Width() ||
        m_rcView.bottom > m_pPrimary->Height() || m_pWork->Width() != m_rcView.Width() ||
        m_pWork->Height() != m_rcView.Height())
        return false;
    if (show_changed() != sonar::gfx::kDDOk) {
        m_bShownValid = 0;
        return false;
    }
    // Has to run before ClearDirty, since it reads the same region. The rectangles are shifted
    // from work surface to screen coordinates.
    for (int i = 0; i < m_pWork->Dirty().count; ++i) {
        const Rect& r = m_pWork->Dirty().rects[i];
        screen_written(
            {r.left + m_rcView.left, r.top + m_rcView.top, r.right + m_rcView.left, r.bottom + m_rcView.top});
    }
    m_pWork->ClearDirty();
    return true;
}

sonar::gfx::HRESULT CSonarGr::BlitToScreen(Surface* dst, Surface* src, unsigned) {
    if (!dst || !src) return sonar::gfx::kDDErrInvalidParams;
    // The bookkeeping of dirty regions and shown state applies just to the work surface going to
    // the screen; another pair of surfaces gets a plain blit.
    const bool picture = dst == m_pPrimary.get() && src == m_pWork.get();
    if (picture && m_bHidden) {
        // Nothing of a hidden view is on the screen: shown again, it is converted whole.
        m_rcPing = {};
        src->ClearDirty();
        m_bShownValid = 0;
        return sonar::gfx::kDDOk;
    }
    if (picture) {
        src->MarkDirty(m_rcPing);
        m_rcPing = {};
    }
    sonar::gfx::HRESULT hr;
    if (picture && shown_in_step()) {
        hr = show_changed();
    } else {
        hr = dst->Blt(m_rcView, *src, {0, 0, m_rcView.Width(), m_rcView.Height()});
    }
    if (picture) {
        if (hr == sonar::gfx::kDDOk) {
            src->ClearDirty();
            // After show_changed the state still holds and nothing is recorded; after a whole blit
            // it is recorded here, so the next blit can be partial.
            if (!shown_in_step()) shown_now();
        } else {
            m_bShownValid = 0;
        }
    }
    if (hr == sonar::gfx::kDDOk && dst == m_pPrimary.get()) {
        screen_written(m_rcView);
        ++m_nBlits;
        sonar::view_host().Present(m_hWnd);
    }
    return hr;
}

// Returns the work surface row by row from the top as 0x00RRGGBB. Without a work surface the
// result is empty and both sizes are 0, which CopyToClipboard takes as nothing to copy.
std::vector<uint32_t> CSonarGr::PictureRgb(int* width, int* height) const {
    std::vector<uint32_t> out;
    const int w = m_pWork ? m_pWork->Width() : 0, h = m_pWork ? m_pWork->Height() : 0;
    if (width) *width = w;
    if (height) *height = h;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF c = m_pWork->ColourOfPixel(m_pWork->ReadPixel(x, y));
            // Swaps red and blue, since a COLORREF has red in its low byte: 0x0000FF becomes
            // 0xFF0000.
            out.push_back(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
        }
    return out;
}

// --- Colours and images ---------------------------------------------------------------------------
void CSonarGr::ApplyBorderColour(COLORREF colour) {
    m_crBorderColour = colour;
    // Without a work surface the colour is just stored; Resize matches it when it creates one.
    if (m_pWork) {
        g_nBorderPixel = m_nBorderPixel = DDColorMatch(m_pWork.get(), colour);
        Redraw(1);
    }
}

// Works out the screen area to capture, passes it back and makes the capture surface fit it. The
// area is written to screenRect even if creation then fails.
int CSonarGr::CreateCaptureSurface(Rect* screenRect) {
    sonar::view_host().RaiseFrame(m_hWnd);
    sonar::ViewGeometry g;
    sonar::view_host().Geometry(m_hWnd, g);
    // The part of the main frame's client area that shows sonar pictures: every view shown there.
    // The frame's menus, bars and tabs are not on this screen (it holds the views' pictures
    // alone): the saved picture is the views', not black bands around them.
    Rect r;
    for (CSonarGr* view : all_views()) {
        if (view->m_pPrimary != m_pPrimary || view->m_bHidden || !view->m_pWork) continue;
        const Rect v = view->m_rcView;
        if (v.Width() <= 0 || v.Height() <= 0) continue;
        r = r.Empty() ? v
                      : Rect{std::min(r.left, v.left), std::min(r.top, v.top), std::max(r.right, v.right),
                             std::max(r.bottom, v.bottom)};
    }
    // With no view showing a picture, falls back to the whole frame or to this view's own
    // rectangle.
    if (r.Empty()) r = m_bHidden || !m_pWork ? Rect{0, 0, g.nFrameWidth, g.nFrameHeight} : m_rcView;
    if (m_pPrimary) {
        r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, m_pPrimary->Width()),
             std::min(r.bottom, m_pPrimary->Height())};
    }
    if (screenRect) *screenRect = r;
    if (m_pCapture) {
        // A surface of the right size is reused with its old content, so callers have to overwrite
        // it.
        if (m_pCapture->Width() == r.Width() && m_pCapture->Height() == r.Height()) return 1;
        ReleaseSurface(m_pCapture);
    }
    if (fails(12) || r.Width() <= 0 || r.Height() <= 0) {
        DDErrorText(sonar::gfx::kDDErrInvalidParams);
        ReportDDError(sonar::kTextCreateSurface);
        return 0;
    }
    m_pCapture = std::make_unique<Surface>(r.Width(), r.Height(), 32);
    return 1;
}

// Without a printer it captures the screen and, given a path, writes the file. With a printer it
// captures nothing and prints what an earlier call left in the capture surface.
int CSonarGr::SaveImage(const char* path, void* printer) {
    if (!printer) {
        Rect screen;
        if (!CreateCaptureSurface(&screen)) return 0;
        // Puts this view's current picture on the screen surface first, because the capture is
        // copied from there.
        BlitToScreen(m_pPrimary.get(), m_pWork.get(), 1);
        g_rcCapture = {0, 0, screen.Width(), screen.Height()};
        const auto hr = m_pPrimary ? m_pCapture->Blt(g_rcCapture, *m_pPrimary, screen) : sonar::gfx::kDDErrGeneric;
        if (hr != sonar::gfx::kDDOk) {
            DDErrorText(hr);
            ReportDDError(sonar::kTextBlt);
            return 0;
        }
    }
    if (!m_pCapture || m_pCapture->m_bFailDC) return 1;
    if (printer) {
        sonar::PrintViewBitmap(static_cast<sonar::Printer*>(printer), *m_pCapture, g_rcCapture);
        return 1;
    }
    if (path) return sonar::SaveViewBitmap(*m_pCapture, g_rcCapture, path) ? 1 : 0;  // a failed write is told
    return 1;
}

int CSonarGr::LoadImage(const char* path, std::string* why) {
    Rect screen;
    if (!CreateCaptureSurface(&screen)) return 0;
    const Rect whole{0, 0, screen.Width(), screen.Height()};
    // Read back from the surface, so the colour follows the current palette scheme and may differ
    // from the one originally asked for.
    const COLORREF border = m_pWork ? m_pWork->ColourOfPixel(m_nBorderPixel) : m_crBorderColour;
    // The capture surface may be a reused one, so it is filled before the file is read and no
    // earlier picture is left in it.
    const auto fill = m_pCapture->ColourFill(m_pCapture->PixelOfColour(border), nullptr);
    if (fill != sonar::gfx::kDDOk) DDErrorText(fill);
    if (m_pCapture->m_bFailDC) return 1;
    // A file that cannot be read leaves the picture as it was.
    if (!sonar::LoadViewBitmap(*m_pCapture, whole, path, why)) return 0;
    auto hr = m_pPrimary ? m_pPrimary->Blt(screen, *m_pCapture, whole) : sonar::gfx::kDDErrGeneric;
    // The bitmap now covers every view on the screen: each shows its own picture again in full.
    for (CSonarGr* view : all_views()) {
        if (view->m_pPrimary == m_pPrimary) view->m_bShownValid = 0;
    }
    if (hr != sonar::gfx::kDDOk) {
        DDErrorText(hr);
        ReportDDError(sonar::kTextBlt);
        return 0;
    }
    // Copies the part of the bitmap under this view back into the work surface, so later blits of
    // the picture carry it. A missing m_pPrimary has already returned above.
    hr = m_pWork ? m_pWork->Blt({0, 0, m_rcView.Width(), m_rcView.Height()}, *m_pPrimary, m_rcView)
                 : sonar::gfx::kDDErrGeneric;
    if (hr != sonar::gfx::kDDOk) {
        DDErrorText(hr);
        ReportDDError(sonar::kTextBlt);
        return 0;
    }
    sonar::view_host().Present(m_hWnd);
    return 1;
}

void CSonarGr::CopyToClipboard() {
    auto& ui = orvek::sensor::ui();
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    // Takes the picture from the work surface rather than the screen, so a hidden or overdrawn
    // view is still copied whole.
    if (m_pWork && !m_pWork->m_bFailDC) rgb = PictureRgb(&w, &h);
    if (rgb.empty()) {
        // Whether the clipboard opens is asked first; nothing to copy is then told.
        const int r = sonar::view_host().SetClipboardImage(m_hWnd, {}, 0, 0);
        if (r == 1) ui.message_box(sonar::kAppCaption, sonar::kTextOpenClipboard, orvek::sensor::kMbOk);
        else ui.message_box(sonar::kAppCaption, sonar::kTextNoBitmap, orvek::sensor::kMbOk);
        return;
    }
    // The host answers 0 for success, 1 if the clipboard did not open and 2 if it could not be
    // emptied; other values are reported as a failure to set the image.
    switch (sonar::view_host().SetClipboardImage(m_hWnd, rgb, w, h)) {
    case 0: break;
    case 1: ui.message_box(sonar::kAppCaption, sonar::kTextOpenClipboard, orvek::sensor::kMbOk); break;
    case 2: ui.message_box(sonar::kAppCaption, sonar::kTextEmptyClipboard, orvek::sensor::kMbOk); break;
    default: ui.message_box(sonar::kAppCaption, sonar::kTextSetClipboard, orvek::sensor::kMbOk); break;
    }
}
