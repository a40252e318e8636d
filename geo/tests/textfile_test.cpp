// Geodesy text files: exact layout, round trips, quoting, and a table of malformed files.
#include <gtest/gtest.h>
#include <terrakit/terrakit.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

// Saves geodesy records and their parts as text, reads them back and compares the result with the
// source record. Most tests build on a default record; the failure cases take a well-formed saved
// file and change one spot in it, or write a text of their own. Loading with a null path reads the
// library's current record, which is how a test sees whether a refused file has altered it. The
// fixture gives each test a folder of its own and initialises the library with null before and
// after, since both the files and the current record would otherwise carry over.
class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process number and test name together keep apart tests that run at the same time in
        // several processes.
        dir_ = fs::temp_directory_path() / ("geo-textfile-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        geoInitializeGeodesy(nullptr);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        geoInitializeGeodesy(nullptr);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // Binary mode keeps line ends as they are on disk; the layout test relies on it when it looks
    // for carriage returns.
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void write(const std::string& p, const std::string& text) {
        std::ofstream out(p, std::ios::binary);
        out << text;
    }
    fs::path dir_;
};

/// Doubles are written with 15 significant digits: equal to that, all other bytes exactly.
static void expect_same_record(const GeodesyRecord& a, const GeodesyRecord& b) {
    // Each field is listed once, as a pointer into a; the loop below finds its partner in b. The
    // semi-minor axis is not listed because the file has no line for it: the saved text goes from
    // the inverse flattening straight to the shifts. A new double that is saved needs an entry
    // here, or its loss would go unnoticed.
    const double* da[] = {&a.DatumHorizontal.Spheroid.dSMAxis,
                          &a.DatumHorizontal.Spheroid.dIFlattening,
                          &a.DatumHorizontal.Transform.dRX,
                          &a.DatumHorizontal.Transform.dRY,
                          &a.DatumHorizontal.Transform.dRZ,
                          &a.DatumHorizontal.Transform.dDX,
                          &a.DatumHorizontal.Transform.dDY,
                          &a.DatumHorizontal.Transform.dDZ,
                          &a.DatumHorizontal.Transform.dK,
                          &a.DatumVertical.dEllipsoidalSeparation,
                          &a.Projection.dLatOrigin,
                          &a.Projection.dCMeridian,
                          &a.Projection.dFalseE,
                          &a.Projection.dFalseN,
                          &a.Projection.dCSFact,
                          &a.Projection.ProjectionExtra.Lambert.dParallel1,
                          &a.Projection.ProjectionExtra.Lambert.dParallel2,
                          &a.Projection.ProjectionExtra.RSO.dGamma};
    const char* base = reinterpret_cast<const char*>(&a);
    for (const double* d : da) {
        // The field's byte distance from the start of a is applied to b, which works because both
        // are the same struct type.
        const double* e = reinterpret_cast<const double*>(reinterpret_cast<const char*>(&b) +
                                                          (reinterpret_cast<const char*>(d) - base));
        // Rounding to 15 significant digits changes a value by at most 5 parts in 1e15, so a
        // relative 1e-14 leaves room for it. For 6378137 that allows about 6e-8. For zero the
        // tolerance is zero as well, so a zero must come back exactly.
        EXPECT_NEAR(*d, *e, std::fabs(*d) * 1e-14) << "field at offset " << (reinterpret_cast<const char*>(d) - base);
    }
    // Texts are compared up to their terminating zero; bytes behind it do not count.
    EXPECT_STREQ(a.DatumHorizontal.szName, b.DatumHorizontal.szName);
    EXPECT_STREQ(a.DatumHorizontal.Spheroid.szName, b.DatumHorizontal.Spheroid.szName);
    EXPECT_STREQ(a.DatumVertical.szName, b.DatumVertical.szName);
    EXPECT_STREQ(a.Projection.szName, b.Projection.szName);
    EXPECT_STREQ(a.Projection.szGridName, b.Projection.szGridName);
    EXPECT_EQ(a.Projection.lType, b.Projection.lType);
    EXPECT_EQ(a.lRangeCalculationType, b.lRangeCalculationType);
}

/// Offset of the first differing byte, or -1.
static long first_difference(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    // The lowest differing offset is returned, which points at the field concerned; a length of
    // zero gives -1.
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return static_cast<long>(i);
    return -1;
}

TEST_F(TextFileTest, WholeGeodesyFileHasTheExactLayout) {
    GeodesyRecord r{};
    geoDefaultGeodesy(0, &r);
    const std::string p = path("g.txt");
    ASSERT_EQ(geoSaveGeodesy(&r, p.c_str()), 1);
    const std::string text = read(p);
    const std::string sep = std::string(80, '#') + "\n\n";
    // Keys are padded to 39 characters so that the colons line up. Numbers carry a sign and 15
    // significant digits, so the count of decimals depends on the size: 6378137 has seven digits
    // before the point and gets eight after it, 298.257223563 gets twelve.
    const std::string expect_start =
        "# WARNING: DO NOT CHANGE THE PARAMETERS IN THIS GEODESY HEADER MANUALLY\n"
        "# Datum Transformations in Orvek Software: Always go From WGS84 To Local, and\n"
        "# Use the Coordinate Frame Rotation convention as defined by UKOOA\n" +
        sep +
        "# Datum Name\n"
        "DatumHorizontal.szName                 : GRS80\n"
        "# Spheroid Name\n"
        "DatumHorizontal.Spheroid.szName        : GRS80\n"
        "# Semi Major Axis in metres\n"
        "DatumHorizontal.Spheroid.dSMAxis       : +6378137.00000000\n"
        "# Inverse Flattening\n"
        "DatumHorizontal.Spheroid.dIFlattening  : +298.257223563000\n"
        "# Shift in X Axis in metres\n"
        "DatumHorizontal.Transform.dDX          : +0.00000000000000\n";
    EXPECT_EQ(text.substr(0, expect_start.size()), expect_start);
    // An empty name still gets its line, with nothing after the blank that follows the colon.
    EXPECT_NE(text.find("# Vertical Datum Name\nDatumVertical.szName                   : \n"), std::string::npos);
    EXPECT_NE(
        text.find("# Projection Type\n#\t1 = Transverse Mercator\n#\t2 = Lambert Conformal Conical 2 Parallels\n"),
        std::string::npos);
    EXPECT_NE(text.find("#\t8 = Stereographic (General)\nProjection.lType                       : 2\n"),
              std::string::npos);
    EXPECT_NE(text.find("ProjectionExtra.Lambert.dParallel2     : +30.7000000000000\n" + sep +
                        "# Type of Range Calculation\n#\t1 = Grid\n#\t2 = Vincenty\n#\t3 = Rhumbline\n"
                        "lRangeCalculationType                  : 2\n" +
                        sep),
              std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - sep.size()), sep);
}

TEST_F(TextFileTest, SavedGeodesyLoadsBackAsTheSameRecord) {
    for (int index : {0, 1}) {
        GeodesyRecord r{};
        geoDefaultGeodesy(index, &r);
        // Unquoted, this name would be cut at the # and lose its last blank, as the hand-written
        // file further down shows for a trailing note. The name comes back whole only if the
        // writer quotes it and the reader undoes exactly that.
        std::strcpy(r.Projection.szGridName, "Grid #1 \"A\" \\ end ");  // 31 characters: quotes, #, \, blank
        std::strcpy(r.DatumVertical.szName, " leading");
        r.DatumVertical.dEllipsoidalSeparation = -23.456789012345;
        r.Projection.ProjectionExtra.RSO.dGamma = index == 1 ? 0 : 0;
        const std::string p = path("rt.txt");
        ASSERT_EQ(geoSaveGeodesy(&r, p.c_str()), 1);
        // Clears what the save may have left in the library, so the values loaded next have to
        // come from the file.
        geoInitializeGeodesy(nullptr);
        GeodesyRecord back{};
        ASSERT_EQ(geoLoadGeodesy(&back, p.c_str()), 1) << read(p);
        EXPECT_STREQ(back.Projection.szGridName, r.Projection.szGridName);
        EXPECT_STREQ(back.DatumVertical.szName, r.DatumVertical.szName);
        expect_same_record(back, r);
    }
}

TEST_F(TextFileTest, SinglePartFilesRoundTrip) {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    r.Projection.lType = 4;
    // This has more digits than the file keeps: it is written as 53.1301023888889, about 1.4e-14
    // away and well inside the 5e-13 that the comparison allows here.
    r.Projection.ProjectionExtra.RSO.dGamma = 53.130102388888886;
    const std::string h = path("h.txt"), v = path("v.txt"), pr = path("p.txt");
    std::strcpy(r.DatumVertical.szName, "MSL");
    r.DatumVertical.dEllipsoidalSeparation = 12.5;
    ASSERT_EQ(geoSaveDatumHorizontal(&r.DatumHorizontal, h.c_str()), 1);
    ASSERT_EQ(geoSaveDatumVertical(&r.DatumVertical, v.c_str()), 1);
    ASSERT_EQ(geoSaveProjection(&r.Projection, pr.c_str()), 1);
    DatumHorizontal dh{};
    DatumVertical dv{};
    Projection pj{};
    ASSERT_EQ(geoLoadDatumHorizontal(&dh, h.c_str()), 1);
    ASSERT_EQ(geoLoadDatumVertical(&dv, v.c_str()), 1);
    ASSERT_EQ(geoLoadProjection(&pj, pr.c_str()), 1);
    // Starts from r because no part file holds the range type; the three loaded parts then replace
    // everything the files do cover.
    GeodesyRecord back = r;
    back.DatumHorizontal = dh;
    back.DatumVertical = dv;
    back.Projection = pj;
    expect_same_record(back, r);
    // The first 32 bytes are the name field, ahead of the axis. Unlike the string comparison, this
    // also covers the bytes behind the terminator.
    EXPECT_EQ(first_difference(&dh.Spheroid, &r.DatumHorizontal.Spheroid, 32), -1);
    EXPECT_EQ(read(pr).find("lRangeCalculationType"), std::string::npos);
}

TEST_F(TextFileTest, KeysInAnyOrderCaseAndSeparator) {
    const std::string p = path("v.txt");
    // One small file covers several liberties: a comment line starting with !, keys in lower and
    // upper case, = and a comma in place of the colon, the value ahead of the name, and a note
    // after the text, which is dropped along with the blank before it.
    write(p, "! hand-written\ndatumvertical.dellipsoidalseparation = -1.5\nDATUMVERTICAL.SZNAME, Geoid 2008 # note\n");
    DatumVertical v{};
    ASSERT_EQ(geoLoadDatumVertical(&v, p.c_str()), 1);
    EXPECT_STREQ(v.szName, "Geoid 2008");
    EXPECT_EQ(v.dEllipsoidalSeparation, -1.5);
}

TEST_F(TextFileTest, ProjectionFileOfTypeFourWithoutItsAzimuthStillLoads) {
    const std::string p = path("p.txt");
    write(
        p,
        "Projection.szName : RSO\nProjection.lType : 4\nProjection.szGridName : \nProjection.dLatOrigin : 4\n"
        "Projection.dCMeridian : 109.7\nProjection.dFalseE : 0\nProjection.dFalseN : 0\nProjection.dCSFact : 0.99984\n");
    Projection pj{};
    // A mark that must vanish: the zero expected below shows that loading clears a field the file
    // does not mention instead of keeping the caller's value.
    pj.ProjectionExtra.RSO.dGamma = 99;
    ASSERT_EQ(geoLoadProjection(&pj, p.c_str()), 1);
    EXPECT_EQ(pj.lType, 4);
    EXPECT_EQ(pj.ProjectionExtra.RSO.dGamma, 0);
}

TEST_F(TextFileTest, MalformedFilesAreRefusedAndTheCurrentRecordKept) {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    const std::string good_path = path("good.txt");
    ASSERT_EQ(geoSaveGeodesy(&r, good_path.c_str()), 1);
    const std::string good = read(good_path);
    // Works on a copy of the good text and changes the first match only, so each case differs from
    // a loadable file in one place. If the searched text is missing, the expectation reports it
    // and the replace call then throws.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // The expected error tells how far loading got. A line that cannot be read gives the error of
    // the part it belongs to. An empty file reads without complaint but leaves the semi-major axis
    // at zero, which the spheroid check refuses; an inverse flattening of 20 is likewise a
    // readable number that fails later. The 32-character text is one over the limit. The garbage
    // text needs its explicit length of 7 because it contains a zero byte, where a plain C string
    // would end.
    struct Case {
        const char* what;
        std::string text;
        int error;
    } cases[] = {
        {"unknown key in the horizontal datum",
         replace("DatumHorizontal.Transform.dDX", "DatumHorizontal.Transform.dQX"), GEO_ERR_HORIZONTAL_DATUM},
        {"key longer than any known one", replace("DatumHorizontal.szName", std::string(5000, 'K')),
         GEO_ERR_HORIZONTAL_DATUM},
        {"text longer than 31 characters", replace(": AGD 84", ": " + std::string(32, 'x')), GEO_ERR_HORIZONTAL_DATUM},
        {"very long unquoted text", replace(": AGD 84", ": " + std::string(100000, 'x')), GEO_ERR_HORIZONTAL_DATUM},
        {"quoted text without its closing quote", replace(": AGD 84", ": \"AGD 84"), GEO_ERR_HORIZONTAL_DATUM},
        {"number that is not a number", replace("+6378160.00000000", "abc"), GEO_ERR_HORIZONTAL_DATUM},
        {"not-a-number value", replace("+6378160.00000000", "nan"), GEO_ERR_HORIZONTAL_DATUM},
        {"value missing at the line end", replace("+6378160.00000000", ""), GEO_ERR_HORIZONTAL_DATUM},
        {"integer out of range",
         replace("Projection.lType                       : 1", "Projection.lType                       : 99999999999"),
         GEO_ERR_PROJECTION},
        {"empty file: no spheroid", "", GEO_ERR_SEMI_MAJOR},
        {"spheroid out of range", replace("+298.250000000000", "+20.0000000000000"), GEO_ERR_INVERSE_FLATTENING},
        {"binary garbage", std::string("\x01\x02\xff\x00zz\n", 7), GEO_ERR_HORIZONTAL_DATUM},
    };
    GeodesyRecord before{};
    // With a null path this copies out the current record, the state that every refused file below
    // has to leave as it is.
    geoLoadGeodesy(&before, nullptr);
    for (const auto& c : cases) {
        const std::string p = path("bad.txt");
        write(p, c.text);
        GeodesyRecord out{};
        // A non-zero fill makes any write to the output visible, even a write of zeros; a refused
        // load must not touch the caller's record, not even the parts read before the error.
        std::memset(&out, 0x5A, sizeof out);
        GeodesyRecord untouched = out;
        EXPECT_EQ(geoLoadGeodesy(&out, p.c_str()), 0) << c.what;
        EXPECT_EQ(geoGetErrorNo(), c.error) << c.what;
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0) << c.what;
        GeodesyRecord now{};
        geoLoadGeodesy(&now, nullptr);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0) << c.what;
    }
    EXPECT_EQ(geoLoadGeodesy(nullptr, path("missing.txt").c_str()), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_FILE);
    DatumVertical v{};
    // An empty path counts as a bad argument, not as a file that cannot be opened, hence the
    // different error from the missing file above.
    EXPECT_EQ(geoLoadDatumVertical(&v, ""), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
}

// The end of the file ends a table with success: what is not found keeps its zero.
TEST_F(TextFileTest, AFileEndingEarlyLoadsWhatItHolds) {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    const std::string good_path = path("good.txt");
    ASSERT_EQ(geoSaveGeodesy(&r, good_path.c_str()), 1);
    const std::string good = read(good_path);
    GeodesyRecord full{};
    ASSERT_EQ(geoLoadGeodesy(&full, good_path.c_str()), 1);

    // Without the line feed after its last value (as an editor may leave it).
    const std::string p = path("short.txt");
    // The last line feed followed by # stands just before the closing separator, so cutting there
    // leaves the range type's digit as the final character.
    std::string text = good.substr(0, good.rfind("\n#"));
    ASSERT_NE(text.back(), '\n');
    write(p, text);
    GeodesyRecord out{};
    ASSERT_EQ(geoLoadGeodesy(&out, p.c_str()), 1);
    EXPECT_EQ(std::memcmp(&out, &full, sizeof out), 0);

    // Without its range table: the range type stays zero, which the set-up makes Grid (1).
    write(p, good.substr(0, good.find("# Type of Range")));
    // Overwrites the result of the previous load, so the values checked next must come from this
    // one.
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(geoLoadGeodesy(&out, p.c_str()), 1);
    EXPECT_EQ(std::memcmp(&out.DatumHorizontal, &full.DatumHorizontal, sizeof out.DatumHorizontal), 0);
    EXPECT_EQ(std::memcmp(&out.Projection, &full.Projection, sizeof out.Projection), 0);
    EXPECT_EQ(out.lRangeCalculationType, 1);
    // The complete file gives 2, so the 1 above is due to the missing table and not to the saved
    // record.
    EXPECT_EQ(full.lRangeCalculationType, 2);
}

TEST_F(TextFileTest, SaveIntoAMissingFolderFailsWithTheFileError) {
    GeodesyRecord r{};
    geoDefaultGeodesy(0, &r);
    // Saving does not create folders: the path lies inside the test's own folder, but its
    // subfolders do not exist.
    EXPECT_EQ(geoSaveGeodesy(&r, path("no/such/folder/g.txt").c_str()), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_FILE);
}
