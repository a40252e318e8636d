// The current geodesy record, default records, conversion dispatch with its checks, WGS 84 <-> local.
#include <gtest/gtest.h>
#include <terrakit/terrakit.h>

#include <cmath>
#include <cstring>

// Exercises the library through its current geodesy record, which the calls without a record
// argument work from. A test that needs a particular record takes a default one, changes fields
// and saves it with a null path; geoGeogGrid, geoWgs84Local and geoFillPosition then use it, while
// geoGridGeogConvert is handed its record directly. Because the current record outlives a single
// call, the fixture initialises the library with null before and after each test, so one test's
// record does not reach the next.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override { geoInitializeGeodesy(nullptr); }
    void TearDown() override { geoInitializeGeodesy(nullptr); }
};

TEST_F(RecordTest, DefaultRecordsHoldTheirValues) {
    GeodesyRecord r0{}, r1{}, r7{};
    ASSERT_EQ(geoDefaultGeodesy(0, &r0), 1);
    ASSERT_EQ(geoDefaultGeodesy(1, &r1), 1);
    ASSERT_EQ(geoDefaultGeodesy(7, &r7), 1);
    // Index 7 must give the same bytes as index 0, compared over the whole struct and not field by
    // field.
    EXPECT_EQ(std::memcmp(&r0, &r7, sizeof r0), 0);
    EXPECT_STREQ(r0.Projection.szName, "Louisiana, South");
    EXPECT_EQ(r0.Projection.lType, 2);
    // The semi-minor axis follows from a(1 - 1/rf): 6378137 x (1 - 1/298.257223563) =
    // 6356752.314245.
    EXPECT_NEAR(r0.DatumHorizontal.Spheroid.dSMinAxis, 6356752.314245, 1e-6);
    EXPECT_STREQ(r1.DatumHorizontal.szName, "AGD 84");
    EXPECT_STREQ(r1.DatumHorizontal.Spheroid.szName, "ANS");
    EXPECT_EQ(r1.DatumHorizontal.Transform.dDZ, -141.69);
    EXPECT_EQ(r1.Projection.dFalseN, 10000000.0);
    EXPECT_EQ(r1.lRangeCalculationType, 2);
}

TEST_F(RecordTest, InitialisingForcesAnUnknownRangeTypeToGrid) {
    GeodesyRecord r{};
    geoDefaultGeodesy(0, &r);
    r.lRangeCalculationType = 9;
    ASSERT_EQ(geoInitializeGeodesy(&r), 1);
    // The correction is made in the caller's own record, not just in the library's copy.
    EXPECT_EQ(r.lRangeCalculationType, 1);
}

TEST_F(RecordTest, GeographicInputChecks) {
    double grid[2], c, k;
    double zero[2] = {0, 0};
    EXPECT_EQ(geoGeogGrid(zero, grid, &c, &k), 0);  // (0, 0) means "no position"
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
    double polar[2] = {89.95, 10};
    EXPECT_EQ(geoGeogGrid(polar, grid, &c, &k), 0);
    // NaN is neither below a lower limit nor above an upper one, so a plain range comparison would
    // let it through.
    double nan[2] = {NAN, -91};
    EXPECT_EQ(geoGeogGrid(nan, grid, &c, &k), 0);
    double inf[2] = {30, INFINITY};
    EXPECT_EQ(geoGeogGrid(inf, grid, &c, &k), 0);
    double gzero[2] = {0, 0}, geog[2];
    EXPECT_EQ(geoGridGeog(gzero, geog, &c, &k), 0);
    double big[2] = {2.1e7, 5};
    EXPECT_EQ(geoGridGeog(big, geog, &c, &k), 0);
    EXPECT_EQ(geoGridGeogConvert(2, polar, grid, &c, &k, nullptr), 0);
}

TEST_F(RecordTest, LongitudeIsWrappedInTheCallersArray) {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    r.Projection.lType = 6;                     // Mercator: valid all round the world
    ASSERT_EQ(geoSaveGeodesy(&r, nullptr), 1);  // becomes the current record
    double g[2] = {-31, 350}, grid[2], c, k;
    ASSERT_EQ(geoGeogGrid(g, grid, &c, &k), 1);
    EXPECT_DOUBLE_EQ(g[1], -10);
    double g2[2] = {-31, -10}, grid2[2];
    ASSERT_EQ(geoGeogGrid(g2, grid2, &c, &k), 1);
    // Exact equality holds because 350 - 360 is exactly -10: both calls convert the same numbers.
    EXPECT_EQ(grid[0], grid2[0]);
    double back[2];
    ASSERT_EQ(geoGridGeog(grid, back, &c, &k), 1);
    EXPECT_NEAR(back[0], -31, 1e-9);
    EXPECT_NEAR(back[1], -10, 1e-9);
}

TEST_F(RecordTest, ATwoParallelLambertRecordShowsScaleOneAfterAConversion) {
    GeodesyRecord r{};
    geoDefaultGeodesy(0, &r);
    EXPECT_EQ(r.Projection.dCSFact, 0);
    double g[2] = {30, -91}, x[2], c, k;
    ASSERT_EQ(geoGridGeogConvert(2, g, x, &c, &k, &r), 1);
    // The conversion writes into the record it is given, so a caller who needs it unchanged must
    // pass a copy.
    EXPECT_EQ(r.Projection.dCSFact, 1);
}

TEST_F(RecordTest, UnknownProjectionTypeIsAFailedConversion) {
    GeodesyRecord r{};
    geoDefaultGeodesy(0, &r);
    r.Projection.lType = 9;
    double g[2] = {30, -91}, x[2] = {1, 2}, c, k;
    EXPECT_EQ(geoGridGeogConvert(2, g, x, &c, &k, &r), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_CONVERSION);
    // The 1 put in beforehand is still there: a failed conversion leaves this output alone.
    EXPECT_EQ(x[0], 1);
}

TEST_F(RecordTest, Wgs84AndLocalRoundTrip) {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    ASSERT_EQ(geoSaveGeodesy(&r, nullptr), 1);
    const double wgs[3] = {-31.95, 115.86, 20};
    double local[3], back[3];
    ASSERT_EQ(geoWgs84Local(wgs, local), 1);
    // A shift of more than 1e-5 degrees, about a metre, proves that the datum step ran; a plain
    // copy would also survive the round trip.
    EXPECT_GT(std::fabs(local[0] - wgs[0]), 1e-5);
    ASSERT_EQ(geoLocalWgs84(local, back), 1);
    EXPECT_NEAR(back[0], wgs[0], 1e-7);
    EXPECT_NEAR(back[1], wgs[1], 1e-7);
    EXPECT_NEAR(back[2], wgs[2], 0.01);
    EXPECT_EQ(geoWgs84Local(nullptr, local), 0);
}

TEST_F(RecordTest, FillPositionRunsBothSteps) {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    ASSERT_EQ(geoSaveGeodesy(&r, nullptr), 1);
    GeodesyPosition p{};
    p.dWgs84[0] = -31.95;
    p.dWgs84[1] = 115.86;
    p.dWgs84[2] = 20;
    ASSERT_EQ(geoFillPosition(3, &p), 1);
    GeodesyPosition q{};
    // Only the grid values are carried over, so the WGS 84 values in q can come from nowhere but
    // the conversion.
    std::memcpy(q.dGrid, p.dGrid, sizeof q.dGrid);
    ASSERT_EQ(geoFillPosition(1, &q), 1);
    EXPECT_NEAR(q.dWgs84[0], p.dWgs84[0], 1e-7);
    EXPECT_NEAR(q.dWgs84[1], p.dWgs84[1], 1e-7);
    EXPECT_EQ(geoFillPosition(4, &q), 0);
    EXPECT_EQ(geoFillPosition(1, nullptr), 0);
}
