// Geo: the export table by ordinal, the stand-in for fetching an entry point by its number.
#include <geo/geo.h>

namespace {

// Turns a pointer to a function of whatever signature into the one type the table's last column
// can hold. C++ guarantees that such a pointer, converted back to its real type, equals the
// original. A call through the void type without that conversion is undefined.
template <typename F>
void (*entry(F f))(void) {
    // Unrelated function pointer types convert only through reinterpret_cast, and that rules out a
    // constexpr table.
    return reinterpret_cast<void (*)(void)>(f);
}

// Callers may hold these numbers, so a number keeps its function for good: a new entry takes the
// next free number at the end, and renumbering would silently hand out a different function. The
// number, the name and the pointer of a row are paired by hand.
const GeoOrdinal kOrdinals[] = {
    {1, "geoSeaLevelCorrection", entry(geoSeaLevelCorrection)},
    {2, "geoSlopeCorrection", entry(geoSlopeCorrection)},
    {3, "geoInitializeSpheroid", entry(geoInitializeSpheroid)},
    {4, "geoMeridianDistance", entry(geoMeridianDistance)},
    {5, "geoCalcRhoNu", entry(geoCalcRhoNu)},
    {6, "geoInitializeTranMerc", entry(geoInitializeTranMerc)},
    {7, "geoTransMercGeogToGrid", entry(geoTransMercGeogToGrid)},
    {8, "geoTransverseMercator", entry(geoTransverseMercator)},
    {9, "geoInitializeMercator", entry(geoInitializeMercator)},
    {10, "geoMercator", entry(geoMercator)},
    {11, "geoInitializeLambert", entry(geoInitializeLambert)},
    {12, "geoLambertConical", entry(geoLambertConical)},
    {13, "geoCalcLambertM", entry(geoCalcLambertM)},
    {14, "geoCalcLambertT", entry(geoCalcLambertT)},
    {15, "geoInitializeRSO", entry(geoInitializeRSO)},
    {16, "geoRectSkewOrtho", entry(geoRectSkewOrtho)},
    {17, "geoInitializeNzMap", entry(geoInitializeNzMap)},
    {18, "geoNewZealandMapGrid", entry(geoNewZealandMapGrid)},
    {19, "geoDutchStereoGraphic", entry(geoDutchStereoGraphic)},
    {20, "geoInitializeStereo", entry(geoInitializeStereo)},
    {21, "geoStereoGraphicGeneric", entry(geoStereoGraphicGeneric)},
    {22, "geoStereoGridtoGeog", entry(geoStereoGridtoGeog)},
    {23, "geoStereoGeogtoGrid", entry(geoStereoGeogtoGrid)},
    {24, "geoCartesian", entry(geoCartesian)},
    {25, "geoDatumShiftCart", entry(geoDatumShiftCart)},
    {26, "geoDatumShift", entry(geoDatumShift)},
    {27, "geoDatumParam7", entry(geoDatumParam7)},
    {28, "geoGridRangeBearing", entry(geoGridRangeBearing)},
    {29, "geoGridEastingNorthing", entry(geoGridEastingNorthing)},
    {30, "geoGridOffset", entry(geoGridOffset)},
    {31, "geoNormalizeAngle360", entry(geoNormalizeAngle360)},
    {32, "geoNormalizeAngle180", entry(geoNormalizeAngle180)},
    {33, "geoNormalizeAnglePi", entry(geoNormalizeAnglePi)},
    {34, "geoNormalizeAngle2Pi", entry(geoNormalizeAngle2Pi)},
    {35, "geoComplexMul", entry(geoComplexMul)},
    {36, "geoComplexDiv", entry(geoComplexDiv)},
    {37, "geoVincenty", entry(geoVincenty)},
    {38, "geoVersion", entry(geoVersion)},
    {39, "geoDMStoDeg", entry(geoDMStoDeg)},
    {40, "geoDegToDMS", entry(geoDegToDMS)},
    {41, "geoDMStoDeg2", entry(geoDMStoDeg2)},
    {42, "geoDegToDMS2", entry(geoDegToDMS2)},
    {43, "geoArcToChord", entry(geoArcToChord)},
    {44, "geoWG84ED50", entry(geoWG84ED50)},
    {45, "geoED50ED87", entry(geoED50ED87)},
    {46, "geoSinh", entry(geoSinh)},
    {47, "geoCosh", entry(geoCosh)},
    {48, "geoTanh", entry(geoTanh)},
    {49, "geoASinh", entry(geoASinh)},
    {50, "geoACosh", entry(geoACosh)},
    {51, "geoATanh", entry(geoATanh)},
    {52, "geoFormatDMS", entry(geoFormatDMS)},
    {53, "geoGeogToGeogDMS", entry(geoGeogToGeogDMS)},
    {54, "geoGeogDMSToGeog", entry(geoGeogDMSToGeog)},
    {55, "geoGetTargetCoordFromRef", entry(geoGetTargetCoordFromRef)},
    {56, "geoRotateFromNavToEarth", entry(geoRotateFromNavToEarth)},
    {57, "geoRotateFromBodyToNav", entry(geoRotateFromBodyToNav)},
    {58, "geoGetEarthToNavMatrix", entry(geoGetEarthToNavMatrix)},
    {59, "geoGetBodyToNavMatrix", entry(geoGetBodyToNavMatrix)},
    {60, "geoInitializeRhumbLine", entry(geoInitializeRhumbLine)},
    {61, "geoRhumbLine", entry(geoRhumbLine)},
};

}  // namespace

extern "C" {

// Lends the static table itself, which lives as long as the library is loaded and must not be
// freed.
const GeoOrdinal* geoOrdinalTable(int* count) {
    // The count comes from the array, so a new row is included without another edit; it is 61 now.
    // Callers who want just the pointer may pass null.
    if (count) *count = static_cast<int>(sizeof kOrdinals / sizeof kOrdinals[0]);
    return kOrdinals;
}

// Takes an ordinal and returns a plain function pointer, which the caller converts back to the
// real signature before calling. For example, 37 gives geoVincenty, while 0 or 62 gives null.
void (*geoGetProcByOrdinal(int ordinal))(void) {
    // Compares the stored number instead of indexing by it, so an unknown ordinal cannot read
    // outside the table.
    for (const GeoOrdinal& o : kOrdinals)
        if (o.ordinal == ordinal) return o.entry;
    return nullptr;
}

}  // extern "C"
