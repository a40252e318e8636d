// The spheroid and datum table of the configuration sheet, with its built-in values.
#include "ellipsa/spheroid_table.hpp"

#include <array>

namespace orvek::ellipsa {

namespace {

// clang-format off
const std::array<SpheroidRow, kSpheroidRows> kBuiltIn = {{
    {"WGS 84", "WGS 84", 6378137.0, 298.257223563, 0, 0, 0, 0, 0, 0, 0},
    {"Airy 1830 OSGB", "OSGB 1936", 6377563.396, 299.3249647, -375.0, 111.0, -431.0, 0, 0, 0, 0},
    {"Airy 1830 OSGB", "OSSN80", 6377563.396, 299.3249647, -364.705, 109.42, -429.003, 0, 0, -0.156, -1.198},
    {"ANS", "AGD 84", 6378160.0, 298.25, 116.0, 50.47, -141.69, 0.23, 0.39, 0.344, -0.0983},
    {"ANS (Woodside)", "AGD 66", 6378160.0, 298.25, 116.865, 48.404, -140.825, 0.242, 0.4381, 0.2314, 0.2772},
    {"ANS (Laminaria)", "AGD 66", 6378160.0, 298.25, 121.39, 17.94, -207.21, -1.55, -1.174, 0.822, -1.4256},
    {"Bessel 1841", "Batavia(Dja)", 6377397.155, 299.1528128, 377.0, -681.0, 50.0, 0, 0, 0, 0},
    {"Bessel 1841", "Bukit Rimpah", 6377397.155, 299.1528128, 384.0, -664.0, 48.0, 0, 0, 0, 0},
    {"Bessel 1841", "Potsdam", 6377397.155, 299.1528128, -627.68, -17.11, -446.55, 0, 0, 0, 0},
    {"Bessel 1841", "RD (Neth)", 6377397.155, 299.1528128, -577.57, -14.45, -458.65, -1.3044, -0.1033, -1.1445, -4.0775},
    {"Bessel 1841", "Tokyo", 6377397.155, 299.1528128, 148.0, -507.0, -685.0, 0, 0, 0, 0},
    {"Clarke 1866", "Luzon", 6378206.4, 294.9786982, 133.0, 77.0, 51.0, 0, 0, 0, 0},
    {"Everest 1830B", "Timbalai-Swk", 6377298.561, 300.8017, 533.4, -669.2, 52.5, 0, 0, 4.28, -9.4},
    {"Everest 1830B", "Timbalai-Bru", 6377298.561, 300.8017, 678.0, -670.0, 48.0, 0, 0, 0, 0},
    {"Everest 1830C", "Indian India", 6377276.345, 300.8017, -280.0, -720.0, -231.9, 0, 0, 0.814, 0.38},
    {"Everest 1830C", "Indian ThaLD", 6377276.345, 300.8017, -293.0, -836.0, -318.0, -0.5, -1.6, 2.8, -2.1},
    {"Everest 1830C", "Indian ThaTO", 6377276.345, 300.8017, -206.2, -835.8, -294.2, 0, 0, 0, 0},
    {"Everest 1830C", "Indian ThaUN", 6377276.345, 300.8017, -206.2, -834.4, -294.2, 0, 0, 0, 0},
    {"Everest 1830M", "Kertua 48-Ma", 6377304.063, 300.8017, 11.0, -851.0, -5.0, 0, 0, 0, 0},
    {"Everest 1830M", "Kertua 48-Si", 6377304.063, 300.8017, -8.21, -861.39, -1.31, 0, 0, 0.814, 0.38},
    {"International 24", "ED 50", 6378388.0, 297.0, 89.5, 93.8, 123.1, 0, 0, -0.156, -1.2},
    {"International 24", "ED 50 NORWAY", 6378388.0, 297.0, 1.51, 0.84, 3.5, -0.3905, -0.1417, -0.5701, -0.609},
    {"International 24", "ED 87", 6378388.0, 297.0, 82.981, 99.719, 110.709, -0.1047, 0.031, 0.0804, 0.3143},
    {"International 24", "Hong Kong 63", 6378388.0, 297.0, 156.0, 271.0, 189.0, 0, 0, 0, 0},
    {"International 24", "NZGD 1949", 6378388.0, 297.0, -59.47, 5.04, -187.44, 0.47, -0.1, 1.024, 4.5993},
    {"International 24", "NZGD 1949 ST", 6378388.0, 297.0, -81.608, 22.678, -204.602, 0, 0, 0, 0},
    {"Krassovsky 1940", "Beijing 54C", 6378245.0, 298.3, -27.0, 135.0, 89.0, 0, 0, 0, 0},
    {"Krassovsky 1940", "Beijing 54M", 6378245.0, 298.3, -10.5, 123.2, 28.5, 0, 0, 0, 0},
    {"Krassovsky 1940", "Beijing Rac", 6378245.0, 298.3, -15.53, 113.82, 45.16, 0, 0, 0.814, 0.38},
    {"WGS 72", "WGS 72", 6378135.0, 298.26, 0, 0, -4.5, 0, 0, 0.554, -0.2263},
    {"WGS 72", "NWL 10D", 6378135.0, 298.26, 0, 0, -1.9, 0, 0, 0.814, 0.38},
    {"Clarke 1880 IGN", "Levant/Beka", 6378249.2, 293.4660213, 169.5, 7.7, -292.2, 0, 0, -0.156, -1.2},
    {"Clarke 1866", "USER DEFINED", 6378206.4, 294.9786982, 0, 0, 0, 0, 0, 0, 0},
    {"International 24", "USER DEFINED", 6378388.0, 297.0, 0, 0, 0, 0, 0, 0, 0},
    {"USER DEFINED", "USER DEFINED", 6378000.0, 298.0, 0, 0, 0, 0, 0, 0, 0},
}};
// clang-format on

std::array<SpheroidRow, kSpheroidRows>& table() {
    // The working copy is made from kBuiltIn on the first call and lives until the program ends.
    // Every later call returns the same array, so an edit made through one caller is seen by the
    // next, while kBuiltIn itself is const and stays as the source for a reset.
    static std::array<SpheroidRow, kSpheroidRows> rows = kBuiltIn;
    return rows;
}

}  // namespace

// Hands out the first of kSpheroidRows contiguous rows of the working copy, not a snapshot.
// Writing through the pointer changes what FindSpheroidRow compares from then on. The array never
// moves, so the pointer stays valid after ResetSpheroidTable, but the values behind it change.
SpheroidRow* SpheroidTable() { return table().data(); }

// Returns an index into SpheroidTable(). Both names must match exactly, including case and spaces,
// because neither is unique alone: "International 24" heads several rows and the datum "USER
// DEFINED" ends three. With the built-in values, "International 24" with "ED 50" gives 20, and
// with "USER DEFINED" gives 33.
int FindSpheroidRow(const std::string& spheroid, const std::string& datum) {
    const auto& rows = table();
    // The scan runs from the top, so if edits leave two rows with the same pair of names, the
    // lower index wins.
    for (int i = 0; i < kSpheroidRows; ++i)
        if (rows[i].spheroid == spheroid && rows[i].datum == datum) return i;
    // No row has this pair. Check for the negative value before indexing the table with it.
    return -1;
}

// Assigns all rows in place, so every edit is lost, renamed rows included, and indices again mean
// the built-in order.
void ResetSpheroidTable() { table() = kBuiltIn; }

// Looks up the original values whatever has been done to the working copy: a row renamed there is
// still found here under its built-in names. The result points into the constant table, so it is
// read-only and a reset does not affect it.
const SpheroidRow* BuiltInSpheroidRow(const std::string& spheroid, const std::string& datum) {
    for (const SpheroidRow& r : kBuiltIn)
        if (r.spheroid == spheroid && r.datum == datum) return &r;
    // A pair that exists only through an edit of the working copy also ends here, even though
    // FindSpheroidRow finds it.
    return nullptr;
}

}  // namespace orvek::ellipsa
