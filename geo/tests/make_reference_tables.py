#!/usr/bin/env python3
"""Regenerates the geodesy reference tables in geo/tests/data/ from independent tools.

References: PROJ 9 (proj, cct) and GeographicLib 2 (TransverseMercatorProj, GeodSolve,
RhumbSolve, CartConvert), Debian packages proj-bin and geographiclib-tools. Published worked
examples are written in by hand (their printed values) and cross-checked here against the
tools. The tests only read the tables; they never need the tools.

usage: geo/tests/make_reference_tables.py [output folder]
       geo/tests/make_reference_tables.py --check [--full]

Writing the tables into geo/tests/data/ also writes the stamp "tables.stamp" there: the SHA-256
of each table and of this script, and the versions of the tools that made them. --check
compares the stamp with the committed files and the installed tools' versions: when all agree
the tables are what these tools make from this script, and nothing is recomputed. When any of
them differs, or with --full, the tables are regenerated into a temporary folder and compared
with the committed ones. Exit 77 when the tools are not installed, 1 when the tables are stale.
"""
import hashlib
import math
import os
import shutil
import subprocess
import sys
import tempfile

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
CHECK = len(sys.argv) > 1 and sys.argv[1] == "--check"
FULL = CHECK and "--full" in sys.argv[2:]
OUT = tempfile.mkdtemp(prefix="geo-tables-") if CHECK else (sys.argv[1] if len(sys.argv) > 1 else DATA)
NAMES = ("projections.csv", "geodesics.csv", "datums.csv")
STAMP = "tables.stamp"
TOOLS = ("proj", "cct", "TransverseMercatorProj", "GeodSolve", "RhumbSolve", "CartConvert")
US_FT = 1200.0 / 3937.0

WGS84 = (6378137.0, 298.257223563)
GRS80 = (6378137.0, 298.257222101)
INTL = (6378388.0, 297.0)
CLARKE1866 = (6378206.4, 294.978698213898)
AIRY = (6377563.396, 299.3249646)
BESSEL = (6377397.155, 299.1528128)
KRASSOWSKY = (6378245.0, 298.3)
EVEREST67 = (6377298.556, 300.8017)
ANS = (6378160.0, 298.25)


def run(cmd, text):
    r = subprocess.run(cmd, input=text, capture_output=True, text=True, check=True)
    return r.stdout


def dms(d, m, s, sign=1):
    return sign * (d + m / 60.0 + s / 3600.0)


def ell(e):
    return ["+a=%.10g" % e[0], "+rf=%.15g" % e[1]]


def proj_point(args, lat, lon):
    """Forward with proj -V: easting, northing, convergence, meridian scale."""
    out = run(["proj", "-V", "-f", "%.6f"] + args, "%.15g %.15g\n" % (lon, lat))
    vals = {}
    for line in out.splitlines():
        if line.startswith("Easting"):
            vals["e"] = float(line.split(":")[1])
        elif line.startswith("Northing"):
            vals["n"] = float(line.split(":")[1])
        elif line.startswith("Convergence"):
            vals["conv"] = float(line.split("[")[1].split("]")[0])
        elif line.startswith("Meridian scale"):
            vals["k"] = float(line.split(":")[1].split()[0])
    # -V prints eastings with two decimals only: take the grid from the plain forward.
    e, n = run(["proj", "-f", "%.6f"] + args, "%.15g %.15g\n" % (lon, lat)).split()[:2]
    vals["e"], vals["n"] = float(e), float(n)
    return vals


def tm_point(e, k0, lon0, lat0, fe, fn, lat, lon):
    """GeographicLib's transverse Mercator (Krueger series to n^6, 5 nm): x, y, gamma, k."""
    base = ["TransverseMercatorProj", "-k", "%.12g" % k0, "-l", "%.15g" % lon0, "-e", "%.10g" % e[0],
            "%.15g" % (1 / e[1]), "-p", "9"]
    x, y, g, k = map(float, run(base, "%.15g %.15g\n" % (lat, lon)).split())
    _, y0, _, _ = map(float, run(base, "%.15g %.15g\n" % (lat0, lon0)).split())
    return {"e": fe + x, "n": fn + y - y0, "conv": g, "k": k}


PROJ_HEADER = ("id,source,type,a,rf,lat0,lon0,fe,fn,k0,par1,par2,gamma,lat,lon,e,n,conv,scale,"
               "tol_en,tol_ll,tol_conv,tol_scale")


def row(id_, source, typ, e, p, lat, lon, v, tol):
    vals = [id_, source, str(typ), "%.10f" % e[0], "%.12f" % e[1]] + ["%.15g" % x for x in p]
    vals += ["%.12f" % lat, "%.12f" % lon, "%.6f" % v["e"], "%.6f" % v["n"],
             "%.10f" % v["conv"] if "conv" in v else "", "%.12f" % v["k"] if "k" in v else ""]
    vals += [("%g" % t if t is not None else "") for t in tol]
    return ",".join(vals)


def projections():
    rows = [PROJ_HEADER]
    # Transverse Mercator: GeographicLib. Tolerances: 1 mm grid and position to 5 degrees from the
    # central meridian, convergence 0.001", scale 2e-8 (1e-6 at 8 degrees).
    tm = [
        ("tm-centre", WGS84, 0.9996, 3, 0, 500000, 0, 50, 3, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-3deg", WGS84, 0.9996, 3, 0, 500000, 0, 50, 6, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-edge-5deg", WGS84, 0.9996, 3, 0, 500000, 0, 45, 8, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-equator-5deg", WGS84, 0.9996, 3, 0, 500000, 0, 0.5, 8, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-high-70n", WGS84, 0.9996, 3, 0, 500000, 0, 70, 8, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-high-84n", WGS84, 0.9996, 15, 0, 500000, 0, 84, 20, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-south", ANS, 0.9996, 153, 0, 500000, 10000000, -33, 151, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-south-edge", GRS80, 0.9996, 117, 0, 500000, 10000000, -31.9, 121.5, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-antimeridian", WGS84, 0.9996, 177, 0, 500000, 10000000, -17, -179.9, (0.001, 0.001, 3e-7, 2e-8)),
        ("tm-8deg", WGS84, 0.9996, 3, 0, 500000, 0, 30, 11, (0.02, 0.03, 3e-6, 1e-6)),
        ("tm-os-origin", AIRY, 0.9996012717, -2, 49, 400000, -100000, 54.5, -4.5, (0.001, 0.001, 3e-7, 2e-8)),
    ]
    for id_, e, k0, lon0, lat0, fe, fn, lat, lon, tol in tm:
        v = tm_point(e, k0, lon0, lat0, fe, fn, lat, lon)
        rows.append(row(id_, "GeographicLib TransverseMercatorProj", 1, e, (lat0, lon0, fe, fn, k0, 0, 0, 0), lat, lon, v, tol))
    # OS worked example (A guide to coordinate systems in Great Britain, annex C).
    os_lat, os_lon = dms(52, 39, 27.2531), dms(1, 43, 4.5177)
    v = tm_point(AIRY, 0.9996012717, -2, 49, 400000, -100000, os_lat, os_lon)
    assert abs(v["e"] - 651409.903) < 0.002 and abs(v["n"] - 313177.270) < 0.002, v
    rows.append(row("tm-os-example", "Ordnance Survey worked example (cross-checked GeographicLib)", 1, AIRY,
                    (49, -2, 400000, -100000, 0.9996012717, 0, 0, 0), os_lat, os_lon,
                    {"e": 651409.903, "n": 313177.270, "conv": v["conv"], "k": v["k"]}, (0.001, 0.001, 3e-7, 2e-8)))

    def lcc(id_, e, lat0, lon0, fe, fn, k0, p1, p2, typ, lat, lon, tol, source="PROJ lcc"):
        if typ == 2:
            args = ["+proj=lcc", "+lat_1=%.15g" % p1, "+lat_2=%.15g" % p2]
        else:
            args = ["+proj=lcc", "+lat_1=%.15g" % lat0, "+k_0=%.15g" % k0]
        args += ["+lat_0=%.15g" % lat0, "+lon_0=%.15g" % lon0, "+x_0=%.15g" % fe, "+y_0=%.15g" % fn] + ell(e)
        v = proj_point(args, lat, lon)
        rows.append(row(id_, source, typ, e, (lat0, lon0, fe, fn, k0 if typ == 3 else 1.0, p1, p2, 0), lat, lon, v, tol))
        return v

    t2 = (0.001, 0.001, 1e-7, 2e-8)
    lou = (28.666666666666668, -91.33333333333333, 609601.219, 0, 1, 29.3, 30.7)
    for id_, lat, lon in (("lcc2-louisiana-centre", 29.9, -91.3), ("lcc2-louisiana-edge", 31.5, -94.5)):
        lcc(id_, GRS80, *lou[:5], lou[5], lou[6], 2, lat, lon, t2)
    eu = (52, 10, 4000000, 2800000, 1, 35, 65)
    for id_, lat, lon in (("lcc2-europe-centre", 52, 10), ("lcc2-europe-high", 71, 30), ("lcc2-europe-edge", 36, -9)):
        lcc(id_, GRS80, *eu[:5], eu[5], eu[6], 2, lat, lon, t2)
    au = (0, 134, 0, 0, 1, -18, -36)
    for id_, lat, lon in (("lcc2-south-centre", -27, 134), ("lcc2-south-edge", -40, 153)):
        lcc(id_, GRS80, *au[:5], au[5], au[6], 2, lat, lon, t2)
    lcc("lcc2-antimeridian", WGS84, 60, -170, 0, 0, 1, 50, 70, 2, 65, 175, t2)
    # EPSG Guidance Note 7-2, Lambert 2SP example: NAD27 / Texas South Central (US survey feet).
    tx = (dms(27, 50, 0), -99.0, 2000000 * US_FT, 0, 1, dms(28, 23, 0), dms(30, 17, 0))
    v = lcc("lcc2-epsg-texas-tool", CLARKE1866, *tx[:5], tx[5], tx[6], 2, 28.5, -96, t2)
    assert abs(v["e"] - 2963503.91 * US_FT) < 0.01 and abs(v["n"] - 254759.80 * US_FT) < 0.01, v
    rows.append(row("lcc2-epsg-texas", "EPSG Guidance Note 7-2 Lambert 2SP example", 2, CLARKE1866,
                    tx + (0,), 28.5, -96, {"e": 2963503.91 * US_FT, "n": 254759.80 * US_FT, "conv": v["conv"], "k": v["k"]},
                    (0.005, 0.005, 1e-7, 2e-8)))
    t3 = (0.001, 0.001, 1e-7, 2e-8)
    jam = (18, -77, 250000, 150000, 1)
    jlat, jlon = dms(17, 55, 55.80), dms(76, 56, 37.26, -1)
    v = lcc("lcc1-jamaica-tool", CLARKE1866, *jam, 0, 0, 3, jlat, jlon, t3)
    assert abs(v["e"] - 255966.58) < 0.01 and abs(v["n"] - 142493.51) < 0.01, v
    rows.append(row("lcc1-epsg-jamaica", "EPSG Guidance Note 7-2 Lambert 1SP example", 3, CLARKE1866,
                    jam + (0, 0, 0), jlat, jlon, {"e": 255966.58, "n": 142493.51, "conv": v["conv"], "k": v["k"]},
                    (0.005, 0.005, 1e-7, 2e-8)))
    lcc("lcc1-jamaica-edge", CLARKE1866, *jam, 0, 0, 3, 20.5, -73, t3)
    lcc("lcc1-south", WGS84, -30, 25, 500000, 1000000, 0.9999, 0, 0, 3, -34, 30, t3)
    lcc("lcc1-high", WGS84, 65, 20, 500000, 0, 0.9998, 0, 0, 3, 71, 28, t3)
    lcc("lcc1-antimeridian", WGS84, -40, 178, 500000, 1000000, 1, 0, 0, 3, -43, -176, t3)

    def merc(id_, e, lat0, lon0, fe, fn, lat, lon, tol):
        args = ["+proj=merc", "+lat_ts=%.15g" % lat0, "+lon_0=%.15g" % lon0, "+x_0=%.15g" % fe, "+y_0=%.15g" % fn] + ell(e)
        v = proj_point(args, lat, lon)
        rows.append(row(id_, "PROJ merc", 6, e, (lat0, lon0, fe, fn, 1, 0, 0, 0), lat, lon, v, tol))
        return v

    tm6 = (0.0001, 0.0001, 1e-7, 2e-8)
    v = merc("merc-caspian-tool", KRASSOWSKY, 42, 51, 0, 0, 53, 53, tm6)
    assert abs(v["e"] - 165704.29) < 0.01 and abs(v["n"] - 5171848.07) < 0.01, v
    rows.append(row("merc-epsg-caspian", "EPSG Guidance Note 7-2 Mercator variant B example", 6, KRASSOWSKY,
                    (42, 51, 0, 0, 1, 0, 0, 0), 53, 53, {"e": 165704.29, "n": 5171848.07, "conv": 0.0, "k": v["k"]},
                    (0.005, 0.005, 1e-7, 2e-8)))
    merc("merc-equator-high", WGS84, 0, 10, 0, 0, 75, 40, tm6)
    merc("merc-south", WGS84, -30, 150, 1000000, 5000000, -45, 170, tm6)
    merc("merc-antimeridian", WGS84, 0, 170, 0, 0, 10, -175, tm6)

    # Rectified skew orthomorphic: PROJ omerc without u offset, the centre line's azimuth and
    # longitude derived from the natural origin and the skew azimuth (EPSG 9812 set-up).
    def rso(id_, e, lat0, lon0, fe, fn, k0, g0, lat, lon, tol, source="PROJ omerc"):
        a, f = e[0], 1 / e[1]
        e2 = f * (2 - f)
        phi = math.radians(lat0)
        B = math.sqrt(1 + e2 * math.cos(phi) ** 4 / (1 - e2))
        D = B * math.sqrt(1 - e2) / (math.cos(phi) * math.sqrt(1 - e2 * math.sin(phi) ** 2))
        D = max(D, 1.0)
        F = D + math.sqrt(D * D - 1) * (1 if lat0 >= 0 else -1)
        G = (F - 1 / F) / 2
        alpha = math.degrees(math.asin(D * math.sin(math.radians(g0))))
        lonc = lon0 + math.degrees(math.asin(G * math.tan(math.radians(g0)))) / B
        args = ["+proj=omerc", "+no_uoff", "+lat_0=%.15g" % lat0, "+lonc=%.15g" % lonc, "+alpha=%.15g" % alpha,
                "+gamma=%.15g" % g0, "+k_0=%.15g" % k0, "+x_0=%.15g" % fe, "+y_0=%.15g" % fn] + ell(e)
        v = proj_point(args, lat, lon)
        rows.append(row(id_, source, 4, e, (lat0, lon0, fe, fn, k0, 0, 0, g0), lat, lon, v, tol))
        return v

    t4 = (0.0001, 0.001, 1e-7, 2e-8)
    bor = (4, 109.68552019444445, 0, 0, 0.99984, 53.130102388888886)
    blat, blon = dms(5, 23, 14.1129), dms(115, 48, 19.8196)
    v = rso("rso-borneo-tool", EVEREST67, *bor, blat, blon, t4)
    assert abs(v["e"] - 679245.73) < 0.01 and abs(v["n"] - 596562.78) < 0.01, v
    rows.append(row("rso-epsg-borneo", "EPSG Guidance Note 7-2 Hotine variant A example", 4, EVEREST67,
                    bor[:5] + (0, 0, bor[5]), blat, blon, {"e": 679245.73, "n": 596562.78, "conv": v["conv"], "k": v["k"]},
                    (0.005, 0.005, 1e-7, 2e-8)))
    rso("rso-borneo-edge", EVEREST67, *bor, 1.5, 110.5, t4)
    rso("rso-south", EVEREST67, -4, 109.68552019444445, 0, 0, 0.99984, 53.130102388888886, -5.4, 115.8, t4)
    rso("rso-equator", WGS84, 1e-12, 100, 500000, 500000, 0.9999, 30, 2, 102, t4)
    rso("rso-high", GRS80, 57, -140, 5000000, -5000000, 0.9999, -25.0, 60, -145, t4)
    rso("rso-antimeridian", WGS84, 10, 178, 0, 0, 1, 20, 12, -179, t4)

    def nz(id_, lat, lon, tol):
        args = ["+proj=nzmg", "+lat_0=-41", "+lon_0=173", "+x_0=2510000", "+y_0=6023150"] + ell(INTL)
        v = proj_point(args, lat, lon)
        rows.append(row(id_, "PROJ nzmg", 5, INTL, (-41, 173, 2510000, 6023150, 1, 0, 0, 0), lat, lon, v, tol))

    t5 = (0.001, 0.001, 1e-5, 1e-6)
    nz("nzmg-origin", -41, 173, t5)
    nz("nzmg-auckland", -36.85, 174.76, t5)
    nz("nzmg-south", -46.4, 168.35, t5)
    nz("nzmg-north-edge", -34.5, 172.7, t5)
    nz("nzmg-antimeridian-chatham", -44.0, -176.5, t5)

    def sterea(id_, e, lat0, lon0, fe, fn, k0, lat, lon, tol, typ=8, source="PROJ sterea"):
        if abs(lat0) == 90:
            args = ["+proj=stere", "+lat_0=%.15g" % lat0, "+lon_0=%.15g" % lon0, "+k_0=%.15g" % k0]
            source = "PROJ stere"
        else:
            args = ["+proj=sterea", "+lat_0=%.15g" % lat0, "+lon_0=%.15g" % lon0, "+k=%.15g" % k0]
        args += ["+x_0=%.15g" % fe, "+y_0=%.15g" % fn] + ell(e)
        v = proj_point(args, lat, lon)
        rows.append(row(id_, source, typ, e, (lat0, lon0, fe, fn, k0, 0, 0, 0), lat, lon, v, tol))
        return v

    rd = (dms(52, 9, 22.178), dms(5, 23, 15.5), 155000, 463000, 0.9999079)
    t8 = (0.0001, 0.0001, 1e-7, 2e-8)
    v = sterea("stereo-rd-tool", BESSEL, *rd, 53, 6, t8)
    assert abs(v["e"] - 196105.283) < 0.002 and abs(v["n"] - 557057.739) < 0.002, v
    rows.append(row("stereo-epsg-rd", "EPSG Guidance Note 7-2 oblique stereographic example", 8, BESSEL,
                    rd + (0, 0, 0), 53, 6, {"e": 196105.283, "n": 557057.739, "conv": v["conv"], "k": v["k"]},
                    (0.001, 0.001, 1e-7, 2e-8)))
    sterea("stereo-rd-south", BESSEL, *rd, 50.8, 5.9, t8)
    sterea("stereo-rd-origin-row", BESSEL, *rd, rd[0] + 0.00001, rd[1] + 0.3, t8)
    sterea("stereo-equator", WGS84, 0, 0, 0, 0, 1, 0, 5, t8)
    sterea("stereo-south", WGS84, -40, 175, 1000000, 1000000, 0.9999, -43, 171, t8)
    sterea("stereo-antimeridian", WGS84, 60, 179, 0, 0, 1, 62, -178, t8)
    v = sterea("stereo-north-polar", WGS84, 90, 0, 2000000, 2000000, 0.994, 73, 44, t8)
    assert abs(v["e"] - 3320416.75) < 0.01 and abs(v["n"] - 632668.43) < 0.01, v
    rows.append(row("stereo-epsg-polar-a", "EPSG Guidance Note 7-2 polar stereographic variant A example", 8, WGS84,
                    (90, 0, 2000000, 2000000, 0.994, 0, 0, 0), 73, 44,
                    {"e": 3320416.75, "n": 632668.43, "conv": v["conv"], "k": v["k"]}, (0.005, 0.005, 1e-7, 2e-8)))
    sterea("stereo-south-polar", WGS84, -90, 0, 2000000, 2000000, 0.994, -75, -120, t8)

    # Dutch polynomial against the exact oblique stereographic of the same grid: 0.2 m, inside
    # the Netherlands only; convergence 1e-4 degrees, scale 1e-6.
    td = (0.2, 0.2, 2e-4, 2e-6)
    for id_, lat, lon in (("dutch-centre", 52.2, 5.4), ("dutch-north", 53.4, 6.9), ("dutch-south", 50.8, 5.7),
                          ("dutch-west", 52.0, 3.5)):
        sterea(id_, BESSEL, *rd, lat, lon, td, typ=7, source="PROJ sterea (exact form of the polynomial)")
    return rows


def geodesics():
    rows = ["id,source,kind,a,rf,lat1,lon1,lat2,lon2,distance,az12,az21,tol_dist,tol_az,tol_pos"]

    def vin(id_, e, lat1, lon1, lat2, lon2):
        out = run(["GeodSolve", "-i", "-e", "%.10g" % e[0], "%.15g" % (1 / e[1]), "-p", "9"],
                  "%.15g %.15g %.15g %.15g\n" % (lat1, lon1, lat2, lon2)).split()
        a1, a2, s = map(float, out)
        rows.append(",".join([id_, "GeographicLib GeodSolve", "vincenty", "%.10f" % e[0], "%.12f" % e[1]] +
                             ["%.12f" % x for x in (lat1, lon1, lat2, lon2)] +
                             ["%.6f" % s, "%.10f" % (a1 % 360), "%.10f" % ((a2 + 180) % 360), "0.0001", "1e-8", "0.0001"]))
        return s, a1 % 360, (a2 + 180) % 360

    # Geoscience Australia's worked example (GDA technical manual): Flinders Peak -> Buninyong.
    fp = (dms(37, 57, 3.72030, -1), dms(144, 25, 29.52440))
    bu = (dms(37, 39, 10.15610, -1), dms(143, 55, 35.38390))
    s, a1, a2 = vin("vincenty-ga-tool", GRS80, *fp, *bu)
    pub = (54972.271, dms(306, 52, 5.37), dms(127, 10, 25.07))
    assert abs(s - pub[0]) < 0.001 and abs(a1 - pub[1]) < 1e-5 and abs(a2 - pub[2]) < 1e-5, (s, a1, a2)
    rows.append(",".join(["vincenty-ga-example", "Geoscience Australia worked example", "vincenty", "%.10f" % GRS80[0],
                          "%.12f" % GRS80[1]] + ["%.12f" % x for x in fp + bu] +
                         ["%.6f" % pub[0], "%.10f" % pub[1], "%.10f" % pub[2], "0.001", "1e-5", "0.001"]))
    vin("vincenty-equator", WGS84, 0, 0, 0, 90)
    vin("vincenty-long", WGS84, -33.86, 151.21, 51.47, -0.45)
    vin("vincenty-antimeridian", WGS84, 10, 179, -10, -179)
    vin("vincenty-high", WGS84, 80, 0, 80, 90)
    vin("vincenty-south", GRS80, -60, -70, -75, 20)
    vin("vincenty-meridian", WGS84, -20, 30, 40, 30)
    vin("vincenty-short", WGS84, 60.0, 5.0, 60.0001, 5.0002)

    def rhumb(id_, e, lat1, lon1, lat2, lon2):
        out = run(["RhumbSolve", "-i", "-e", "%.10g" % e[0], "%.15g" % (1 / e[1]), "-p", "9"],
                  "%.15g %.15g %.15g %.15g\n" % (lat1, lon1, lat2, lon2)).split()
        az, s = float(out[0]), float(out[1])
        rows.append(",".join([id_, "GeographicLib RhumbSolve", "rhumb", "%.10f" % e[0], "%.12f" % e[1]] +
                             ["%.12f" % x for x in (lat1, lon1, lat2, lon2)] +
                             ["%.6f" % s, "%.10f" % (az % 360), "%.10f" % ((az + 180) % 360), "0.002", "1e-8", "0.002"]))

    rhumb("rhumb-long", WGS84, -33.86, 151.21, 51.47, -0.45)
    rhumb("rhumb-antimeridian", WGS84, 10, 179, -10, -179)
    rhumb("rhumb-high", WGS84, 70, -20, 80, 60)
    rhumb("rhumb-near-east", WGS84, 40, 10, 40.5, 40)
    rhumb("rhumb-parallel", WGS84, 50, 0, 50, 10)
    rhumb("rhumb-south", GRS80, -50, 100, -20, 140)
    return rows


def datums():
    rows = ["id,source,kind,a1,rf1,a2,rf2,rx,ry,rz,dx,dy,dz,k,reverse,in1,in2,in3,out1,out2,out3,tol"]

    def helmert(id_, e1, e2, t, reverse, lat, lon, h):
        sg = -1 if reverse else 1
        rx, ry, rz, dx, dy, dz, k = [sg * x for x in t]
        pipe = ("+proj=pipeline +step +proj=axisswap +order=2,1 +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                "+step +proj=cart +a=%.10g +rf=%.15g +step +proj=helmert +x=%.15g +y=%.15g +z=%.15g +rx=%.15g +ry=%.15g "
                "+rz=%.15g +s=%.15g +convention=coordinate_frame +step +inv +proj=cart +a=%.10g +rf=%.15g "
                "+step +proj=unitconvert +xy_in=rad +xy_out=deg +step +proj=axisswap +order=2,1"
                % (e1[0], e1[1], dx, dy, dz, rx, ry, rz, k, e2[0], e2[1]))
        out = run(["cct", "-d", "12"] + pipe.split(), "%.15g %.15g %.15g 0\n" % (lat, lon, h)).split()
        rows.append(",".join([id_, "PROJ cct helmert coordinate_frame", "helmert", "%.10f" % e1[0], "%.12f" % e1[1],
                              "%.10f" % e2[0], "%.12f" % e2[1]] + ["%.12g" % x for x in t] + [str(int(reverse))] +
                             ["%.12f" % x for x in (lat, lon, h)] + [out[0], out[1], out[2], "0.0005"]))

    agd = (0.23, 0.39, 0.344, 116.0, 50.47, -141.69, -0.0983)
    helmert("helmert-agd84", WGS84, ANS, agd, False, -31.95, 115.86, 20)
    helmert("helmert-agd84-reverse", ANS, WGS84, agd, True, -31.95, 115.86, 20)
    rd = (-1.8703473836068, -0.0826617315306, 1.8685369058077, 565.2369, 50.0087, 465.658, 4.0812)
    helmert("helmert-rd", WGS84, BESSEL, rd, False, 52.1, 5.3, 40)
    helmert("helmert-rd-reverse", BESSEL, WGS84, rd, True, 52.1, 5.3, 40)
    helmert("helmert-antimeridian", WGS84, INTL, (0.1, -0.2, 0.3, -100, 20, 50, 1.5), False, -17, -179.9, 0)
    helmert("helmert-high", WGS84, INTL, (0.1, -0.2, 0.3, -100, 20, 50, 1.5), False, 78, 15, 100)

    def cart(id_, e, lat, lon, h):
        out = run(["CartConvert", "-e", "%.10g" % e[0], "%.15g" % (1 / e[1]), "-p", "9"],
                  "%.15g %.15g %.15g\n" % (lat, lon, h)).split()
        rows.append(",".join([id_, "GeographicLib CartConvert", "cartesian", "%.10f" % e[0], "%.12f" % e[1], "", ""] +
                             [""] * 7 + ["0"] + ["%.12f" % x for x in (lat, lon, h)] + out[:3] + ["0.0001"]))

    cart("cart-60-5", WGS84, 60, 5, 100)
    cart("cart-south", WGS84, -33.9, 18.4, -30)
    cart("cart-antimeridian", GRS80, 10, 180, 5000)
    cart("cart-near-pole", WGS84, 89.9999, 45, 10)

    def rot(axis, ang):
        c, s = math.cos(math.radians(ang)), math.sin(math.radians(ang))
        if axis == "x":
            return [[1, 0, 0], [0, c, -s], [0, s, c]]
        if axis == "y":
            return [[c, 0, s], [0, 1, 0], [-s, 0, c]]
        return [[c, -s, 0], [s, c, 0], [0, 0, 1]]

    def mul(a, b):
        return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]

    def target(id_, e, ref, off, roll, pitch, heading):
        # Body (starboard, forward, up) -> east, north, up: roll about the forward axis, then
        # pitch about the starboard axis, then heading clockwise about up.
        r = mul(rot("z", -heading), mul(rot("x", pitch), rot("y", roll)))
        enu = [sum(r[i][k] * off[k] for k in range(3)) for i in range(3)]
        out = run(["CartConvert", "-r", "-l", "%.15g" % ref[0], "%.15g" % ref[1], "%.15g" % ref[2], "-e", "%.10g" % e[0],
                   "%.15g" % (1 / e[1]), "-p", "9"], "%.15g %.15g %.15g\n" % tuple(enu)).split()
        rows.append(",".join([id_, "GeographicLib CartConvert -l (local east-north-up)", "target", "%.10f" % e[0],
                              "%.12f" % e[1], "", "", "%.12g" % off[0], "%.12g" % off[1], "%.12g" % off[2],
                              "%.12g" % roll, "%.12g" % pitch, "%.12g" % heading, "", "0"] +
                             ["%.12f" % x for x in ref] + out[:3] + ["0.0001"]))

    target("target-heading", WGS84, (60, 5, 0), (0, 100, 0), 0, 0, 90)
    target("target-attitude", WGS84, (-33.9, 151.2, 10), (23, -5, -12), 5, 5, 30)
    target("target-large", WGS84, (70, -179.99, -50), (500, 800, -100), 20, -20, 200)

    # ED 50 -> ED 87 (Norway) polynomial: EPSG Guidance Note 7-2 reversible polynomial example.
    rows.append(",".join(["norway-epsg-polynomial", "EPSG Guidance Note 7-2 ED50 to ED87 (1) example", "ed50-ed87",
                          "%.10f" % INTL[0], "%.12f" % INTL[1], "", ""] + [""] * 7 + ["1"] +
                         ["%.12f" % x for x in (dms(52, 30, 30), 2.0, 0.0)] +
                         ["%.12f" % dms(52, 30, 29.9887), "%.12f" % dms(2, 0, 0.0353), "0", "0.003"]))
    return rows


def tool_versions():
    """The first line each tool prints about its version (PROJ's tools print it without arguments)."""
    lines = []
    for tool, args in (("proj", []), ("cct", ["--version"]), ("TransverseMercatorProj", ["--version"]),
                       ("GeodSolve", ["--version"]), ("RhumbSolve", ["--version"]), ("CartConvert", ["--version"])):
        r = subprocess.run([tool] + args, input="", capture_output=True, text=True)
        text = (r.stdout + r.stderr).strip().splitlines()
        lines.append("%s: %s" % (tool, text[0] if text else "?"))
    return lines


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def stamp_text(folder):
    lines = ["%s  %s" % (sha256(os.path.join(folder, n)), n) for n in NAMES]
    lines.append("%s  %s" % (sha256(os.path.abspath(__file__)), os.path.basename(__file__)))
    return "\n".join(lines + tool_versions()) + "\n"


def stamp_agrees():
    try:
        with open(os.path.join(DATA, STAMP)) as f:
            return f.read() == stamp_text(DATA)
    except OSError:
        return False


def main():
    if any(shutil.which(t) is None for t in TOOLS):
        print("reference tools not installed (proj-bin, geographiclib-tools)")
        sys.exit(77)
    if CHECK and not FULL and stamp_agrees():
        shutil.rmtree(OUT)
        print("committed tables, this script and the tools' versions agree with the stamp")
        return
    os.makedirs(OUT, exist_ok=True)
    for name, fn in zip(NAMES, (projections, geodesics, datums)):
        with open(os.path.join(OUT, name), "w") as f:
            f.write("\n".join(fn()) + "\n")
        print("wrote", os.path.join(OUT, name))
    if CHECK:
        stale = [n for n in NAMES if open(os.path.join(OUT, n)).read() != open(os.path.join(DATA, n)).read()]
        shutil.rmtree(OUT)
        if stale:
            print("committed tables differ from the tools' output:", ", ".join(stale))
            sys.exit(1)
        print("committed tables agree with the tools")
        if not stamp_agrees():
            print("(the stamp is out of date: regenerate the tables to renew it)")
    elif os.path.abspath(OUT) == os.path.abspath(DATA):
        with open(os.path.join(DATA, STAMP), "w") as f:
            f.write(stamp_text(DATA))
        print("wrote", os.path.join(DATA, STAMP))


if __name__ == "__main__":
    main()
