// CSonarGr: the display object of one sonar view: display settings, the surfaces through which the
// sonar picture is drawn and shown, the palette with its colour schemes and colour map, ping drawing,
// the overlays (grid, labels, head line, sector lines, zoom box, markers) and the zoom box.
//
// The picture is stored as palette indices: sample levels 10 to 127 are indices 10 to 127, overlay
// pixels over level i are 255 - i (the red entries 128 to 245), 0 to 9 and 246 to 255 are the
// system's colours. On displays of more than 256 colours every index goes through the colour map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sensor/sensor.hpp"
#include "sonar/export.hpp"
#include "sonar/marker.hpp"
#include "sonar/surface.hpp"

class QWidget;
class CSonar;
namespace orvek::sonar {
class CPingSound;
}

namespace sonar {
/// Texts of the display object.
inline constexpr const char* kTextNoLibrary = "FATAL: Failed to load ddraw.dll!";
inline constexpr const char* kTextNoDevice = "FATAL: Failed to create Direct Draw object!";
inline constexpr const char* kTextCoopLevel = "FATAL: DirectDraw::SetCooperativeLevel() failed!";
inline constexpr const char* kTextCreateSurface = "FATAL: DirectDraw::CreateSurface() failed!";
inline constexpr const char* kTextCreateClipper = "FATAL: DirectDrawCreateClipper() failed!";
inline constexpr const char* kTextClipperHwnd = "FATAL: DirectDrawClipper::SetHWnd() failed!";
inline constexpr const char* kTextSetClipper = "FATAL: DirectDrawSurface::SetClipper() failed!";
inline constexpr const char* kTextCreatePalette = "FATAL: DirectDraw::CreatePalette() failed!";
inline constexpr const char* kTextSetPalette = "FATAL: DirectDrawSurface::SetPalette() failed!";
inline constexpr const char* kTextSetEntries = "FATAL: DirectDrawPalette::SetEntries() failed!";
inline constexpr const char* kTextGetCaps = "FATAL: DirectDrawSurface::GetCaps() failed!";
inline constexpr const char* kTextColourMap = "FATAL: Failed to determine colour map!";
inline constexpr const char* kTextMatchDC = "DDColorMatch() failed to GetDC() for display surface!";
inline constexpr const char* kTextMatchLock = "DDColorMatch() failed to lock display surface!";
inline constexpr const char* kTextLock = "WARNING:Failed to lock display surface.";
inline constexpr const char* kTextUnlock = "WARNING:Failed to unlock display surface.";
inline constexpr const char* kTextLockDC = "WARNING:Failed to lock display device context.";
inline constexpr const char* kTextBlt = "ERROR: Blt failed!";
inline constexpr const char* kTextOpenClipboard = "Cannot open the Clipboard";
inline constexpr const char* kTextEmptyClipboard = "Cannot empty the Clipboard";
inline constexpr const char* kTextNoBitmap = "Unable to obtain bitmap of image.";
inline constexpr const char* kTextSetClipboard = "Unable to set Clipboard data";

/// Names of the four colour schemes.
inline constexpr const char* kSchemeNames[4] = {"Colour 1", "Colour 2", "Monochrome", "Custom"};
}  // namespace sonar

/// Module-wide display data (one copy for every sonar object and view).
SONAR_API extern uint32_t g_bDirectDrawLib;     ///< the surface layer is loaded (never unloaded)
SONAR_API extern uint32_t g_nBorderPixel;       ///< pixel value of the border colour
SONAR_API extern COLORREF g_CustomColours[16];  ///< the "Custom" scheme
SONAR_API extern sonar::gfx::Rect g_rcCapture;  ///< {0, 0, width, height} of the last capture

namespace sonar {
/// The pseudo-random levels of the fast-scan speckle: the minimal standard generator
/// (x = 48271 x mod 2^31 - 1, the sequence of std::minstd_rand), which can also skip values
/// at once, so that a line clipped to the view takes the same levels as one walked whole.
struct SONAR_API SpeckleRandom {
    uint32_t state = 12345;
    uint32_t operator()() {
        state = static_cast<uint32_t>(uint64_t{state} * 48271u % 2147483647u);
        return state;
    }
    /// Skips n values.
    void discard(uint64_t n);
};
}  // namespace sonar

class SONAR_API CSonarGr {
public:
    using Surface = sonar::gfx::Surface;
    using Canvas = sonar::gfx::Canvas;
    using Rect = sonar::gfx::Rect;
    using Point = sonar::gfx::Point;

    explicit CSonarGr(QWidget* view = nullptr);
    virtual ~CSonarGr();
    CSonarGr(const CSonarGr&) = delete;
    CSonarGr& operator=(const CSonarGr&) = delete;

    // --- Fields in declaration order ---------------------------------------------------------
    QWidget* m_hWnd = nullptr;
    uint8_t m_nDisplayMode = 0;  ///< 0 PPI, 1 B-scan, 2 side-scan, 3 A-scan
    uint8_t m_nOrigin = 4;       ///< PPI origin 0 to 8, 4 the centre
    uint8_t m_bGrid = 0;
    uint16_t m_nGridSize = 0;  ///< display units, 0 automatic
    uint8_t m_nPalette = 0;    ///< colour scheme 0 to 3
    uint16_t m_nWindowStartCm = 0, m_nWindowEndCm = 0;
    Rect m_rcView;  ///< the view's client rectangle (main-frame client coordinates)
    int32_t m_nScreenWidth = 0, m_nScreenHeight = 0;
    uint32_t m_nColours = 0;
    int32_t m_nColourBits = 0;
    /// Bits per pixel of the window system's screen (0 when it is not known): the drawing above
    /// is done at m_nColourBits, emulated on a screen of this depth.
    int32_t m_nScreenBits = 0;
    std::vector<CMarker*> m_arrMarkers;  ///< owned
    Rect m_rcZoom, m_rcZoomBox;
    Point m_ptZoomAnchor;
    uint32_t m_bZoomBox = 0, m_bZoom = 0;
    double m_dZoomRangeMin = 0, m_dZoomRangeMax = 0, m_dZoomBearingStart = 0, m_dZoomBearingEnd = 0, m_dZoomBearing = 0,
           m_dZoomSpan = 0;
    CSonar* m_pSonar = nullptr;
    orvek::sonar::CPingSound* m_pSound = nullptr;  ///< the view's ping sound (owned)
    int m_bSoundOn = 0;                            ///< the view's sound was started and not stopped since
    uint32_t m_pDD = 0;                            ///< the surface device is made
    std::unique_ptr<Surface> m_pWork;
    std::unique_ptr<Surface> m_pCapture;
    std::shared_ptr<Surface> m_pPrimary;  ///< the screen: the main frame's client area, 32 bits
    uint32_t m_pClipper = 0;              ///< screen blits are clipped to the view
    uint32_t m_pPalette = 0;              ///< the palette object exists
    sonar::gfx::PaletteEntry m_Entries[256];
    uint32_t m_bSectorLines = 0;
    Point m_ptSector[4];
    uint32_t m_bGridDrawn = 0;
    COLORREF m_hPen = 0;  ///< outline colour of the display area
    Point m_ptHeadLine[2];
    uint8_t* m_pBitsStart = nullptr;
    uint8_t* m_pBitsEnd = nullptr;
    double m_dZoomFactor = 1.0;
    Point m_ptZoomCentre, m_ptViewCentre;
    uint32_t m_ColourMap[256];
    COLORREF m_crBorderColour = RGB(30, 30, 40);
    /// This view's pixel of the border colour: on a 256-colour display the palette entry nearest
    /// to it in the scheme shown when it was matched (on a resize and a new border colour; a
    /// scheme change touches no pixel). g_nBorderPixel keeps the last view's value.
    uint32_t m_nBorderPixel = 0;
    struct Font {
        std::string face;
        int points = 0;
    } m_Font;

    // Kept for the sonar's own callers and tests.
    uint32_t m_bReady = 0;  ///< the last IsReady held
    /// The view window is hidden (a document behind another): the view keeps its work surface,
    /// picture and place and is drawn into as before, but nothing of it reaches the screen.
    uint32_t m_bHidden = 0;
    unsigned m_nRedraws = 0;  ///< full redraws
    unsigned m_nPings = 0;    ///< pings handed to DrawPing
    unsigned m_nBlits = 0;    ///< blits to the screen
    sonar::SpeckleRandom m_Rng;

    /// Test hooks: display depth (bits per pixel) of the emulated screen, and a creation step
    /// that fails (0 none; 1 library, 2 device, 3 cooperative level, 4 primary, 5 clipper,
    /// 6 clipper window, 7 attach clipper, 8 palette, 9 attach palette, 10 work surface,
    /// 11 palette entries, 12 capture surface).
    static int s_nDisplayBits;
    static int s_nFailStep;

    /// Brings view settings from a block or a peer into their domains; true when it changed any.
    bool Validate();

    // --- Life (surfaces and palette) -----------------------------------------------------------
    int Init(CSonar* sonar, QWidget* view);
    int IsReady();
    int Resize(const Rect* screenRect);
    int CreateColourPalette(uint8_t scheme);
    int ApplyPalette(uint8_t scheme);
    static void BuildPalette(sonar::gfx::PaletteEntry* entries, uint8_t scheme);
    static void BuildColourRamp(sonar::gfx::PaletteEntry* entries, int first, int last, COLORREF from, COLORREF to);
    void BuildColourMap(Surface* surface);
    uint32_t DDColorMatch(Surface* surface, COLORREF colour);
    uint8_t* LockSurface(int* pitch, int* width, int* height, Surface* surface);
    void UnlockSurface(void* bits, Surface* surface);
    int GetSurfaceDC(Canvas** out);
    int ReleaseSurfaceDC(Canvas* dc);
    sonar::gfx::HRESULT BlitToScreen(Surface* dst, Surface* src, unsigned flags);
    int RestoreIfLost(Surface* surface);
    void ReleaseSurface(std::unique_ptr<Surface>& surface);
    void ApplyBorderColour(COLORREF colour);
    int SaveImage(const char* path, void* printer);
    void PrintImage(void* printer) { SaveImage(nullptr, printer); }
    /// 0 when nothing was loaded; a file that cannot be read or is refused says why in `why`.
    int LoadImage(const char* path, std::string* why = nullptr);
    void CopyToClipboard();
    int CreateCaptureSurface(Rect* screenRect);
    void ReportDDError(const std::string& text);
    void DDErrorText(sonar::gfx::HRESULT code);
    /// The view's picture as RGB (the work surface through the palette or the colour map).
    [[nodiscard]] std::vector<uint32_t> PictureRgb(int* width, int* height) const;

    // --- Ping sound -----------------------------------------------------------------------------
    /// Makes the view's sound from "sonar.wav" (by its bare name; shared with every other view).
    void CreatePingSound(QWidget* view);
    /// Pitch from the mean level of a ping line, while the view's sound is on.
    void SetPingPitch(const signed char* samples, int count);
    void EnablePingSound(int on);

    // --- Ping drawing --------------------------------------------------------------------------
    void DrawPing(double a, double b, const uint8_t* samples, int n);
    int PutPixel(int x, int y, uint8_t* bits, uint8_t index, int pitch);
    int DrawLine(int x0, int y0, int x1, int y1, uint8_t* bits, uint8_t index, int pitch);
    void DrawSectorPing(int cx, int cy, double a, double b, int r0, int r1, uint8_t* bits, const uint8_t* samples,
                        int n, int pitch);
    void DrawBScanLine(double a, double b, uint8_t* bits, const uint8_t* samples, int n, int pitch);
    void DrawSideScanLine(uint8_t* bits, const uint8_t* samples, int n, int pitch);
    void ScrollSideScan();
    void DrawAScanLine(uint8_t* bits, const uint8_t* samples, int n, int pitch);
    int GetDrawRect(Rect* out) const;
    int GetCentreAndRadius(int* cx, int* cy, int* r) const;
    int GetAnnulus(int* cx, int* cy, int* r0, int* r1);
    void ZoomPoint(int* x, int* y) const;
    void ScreenRectToUnzoomed(Rect* rect) const;
    int BearingToX(double degrees) const;
    double XToBearing(int x) const;
    int RangeToY(double metres) const;
    double YToRange(int y) const;
    int RangeToX(double metres) const;
    double XToRange(int x) const;
    int LevelToY(int level) const;
    double YToLevel(int y) const;
    void ScreenToPolar(int x, int y, double* range, double* second, int relative) const;
    void PolarToXY(double range, double second, int* x, int* y) const;
    void PolarToScreen(double range, double second, Point* out) const;
    void AdjustImageGain(int deltaPercent);
    int AdjustPixelLevel(uint8_t* pixel, double factor);

    // --- Overlays ------------------------------------------------------------------------------
    void GetGridStep(double* first, double* step) const;
    /// The label of a grid value (display units) with as many decimals as the grid step needs
    /// (a step of 0.25 two, of 2.5 one, of whole units none), so no two labels read the same.
    static std::string GridValueText(double value, double step);
    void DrawGrid(int on, Canvas* dc);
    void DrawPpiBearingLabels(Canvas& dc);
    void DrawBearingLabels(Canvas& dc, int withRangeLabels);
    void DrawRangeLabels(Canvas& dc);
    void DrawHeadLine(double bearingRadians, int blit);
    void ResetHeadLine() { m_ptHeadLine[0] = m_ptHeadLine[1]; }
    void DrawSectorLines();
    void EraseSectorLines();
    void ToggleZoomBox();
    static void FitAspect(Rect* rect, const Rect* ref);
    void DrawMarker(CMarker* m);
    void EraseMarker(CMarker* m);
    void MoveMarker(CMarker* m, const Point& pt);
    CMarker* NearestMarker(const Point& pt, int* index) const;
    void TrackMouse(int x, int y);
    void ToggleOverlays();
    void Redraw(int full = 1);
    void ClearBackground(Surface* surface);
    void RedrawOverlays();
    /// Sector lines drawn or removed, for the head parameter setters.
    void ToggleSectorOverlay();

    // --- Zoom box ------------------------------------------------------------------------------
    void StartZoomBox(const Point& pt);
    int EndZoomBox(const Point& pt);
    void CancelZoom();

private:
    [[nodiscard]] bool fails(int step) const { return s_nFailStep == step; }
    void draw_sector_line_pair(Canvas& dc);
    [[nodiscard]] double display_span() const;
    /// White text on the margin's own colour, for the labels in the margins.
    void label_background(Canvas& dc) const;
    /// A marker's range and bearing to the cursor at (Rc, Bc) and to its linked marker.
    void measure_from(CMarker* m, double Rc, double Bc);

    Point m_ptCursor;       ///< where the mouse was last over the view
    int m_bCursorSeen = 0;  ///< the mouse has been over the view

    // --- Showing only what changed ----------------------------------------------------------------
    /// The screen shows the work surface as it is, apart from the work surface's changed region.
    [[nodiscard]] bool shown_in_step() const;
    /// Records that the screen now shows the work surface.
    void shown_now();
    /// Another view's picture on the screen was overwritten within `rect` (screen coordinates).
    void screen_written(const Rect& rect);
    /// Brings the screen up to date and tells whether it can follow a move of the picture.
    bool screen_follows();
    /// Shows the work surface's changed region (the screen being in step with the rest).
    sonar::gfx::HRESULT show_changed();
    /// Locks the work surface for a ping; the ping marks what it changed itself.
    uint8_t* lock_for_ping(int* pitch, int* height);
    /// Grows the region a ping drew to take in a rectangle of the work surface.
    void ping_drew(int x0, int y0, int x1, int y1);
    /// One pixel of a ping already known to lie in the view (the pixel rule after the bounds).
    int put_in_view(uint8_t* row, int x, uint8_t index);
    /// Pixels [x0, x1] of row y of one index, clipped to the view and to the locked memory.
    void put_span(int y, int x0, int x1, uint8_t* bits, uint8_t index, int pitch);

    /// Drawing contexts on the work surface, kept from one use to the next (taking one for
    /// every head line and overlay allocates nothing).
    struct DCSlot {
        std::unique_ptr<Canvas> dc;
        uint64_t serial = 0;  ///< the work surface it draws on
        bool inUse = false;
    };
    DCSlot m_DCs[4];
    Rect m_rcPing;               ///< what pings drew since the last blit (work surface)
    uint32_t m_bShownValid = 0;  ///< the screen showed the work surface at the last blit
    uint64_t m_nShownWork = 0, m_nShownScreen = 0;
    Rect m_rcShown;
    sonar::gfx::PaletteEntry m_ShownEntries[256];
    uint32_t m_ShownLut[256];           ///< screen pixel of each index in the shown palette
    std::unique_ptr<Surface> m_pShown;  ///< an 8-bit work surface's pixels as the screen shows them
    int m_bReadyForPing = 0;            ///< IsReady held at the start of the sonar's ping
    friend class CSonar;
};
