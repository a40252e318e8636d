#!/usr/bin/env python3
"""Regenerates the geodesy reference tables in geo/tests/data/ from independent tools.

References: PROJ 9 (proj, invproj, cct) and GeographicLib 2 (TransverseMercatorProj, ConicProj,
GeodSolve, RhumbSolve, CartConvert), Debian packages proj-bin and geographiclib-tools. Published worked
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
TOOLS = ("proj", "invproj", "cct", "TransverseMercatorProj", "ConicProj", "GeodSolve", "RhumbSolve", "CartConvert")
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


def proj_inverse(args, e, n):
    """Inverse with invproj: latitude, longitude."""
    lon, lat = run(["invproj", "-f", "%.12f"] + args, "%.15g %.15g\n" % (e, n)).split()[:2]
    return float(lat), float(lon)


def tm_point(e, k0, lon0, lat0, fe, fn, lat, lon, exact=False):
    """GeographicLib's transverse Mercator (Krueger series to n^6, 5 nm within 3900 km of the
    central meridian; with exact, the exact projection): x, y, gamma, k."""
    base = ["TransverseMercatorProj"] + (["-t"] if exact else []) + [
        "-k", "%.12g" % k0, "-l", "%.15g" % lon0, "-e", "%.10g" % e[0], "%.15g" % (1 / e[1]), "-p", "9"]
    x, y, g, k = map(float, run(base, "%.15g %.15g\n" % (lat, lon)).split())
    _, y0, _, _ = map(float, run(base, "%.15g %.15g\n" % (lat0, lon0)).split())
    return {"e": fe + x, "n": fn + y - y0, "conv": g, "k": k}


# refused: the directions in which the worker must refuse the row's point, being outside its
# domain: "both" (the point, and its grid point's inverse), "forward" (the point; its grid point
# is that of another point inside the domain, the inverse's answer, which has a row of its own) or
# "inverse" (the grid point's inverse, whose answer the method cannot give within its bound).
# tol_older: the older build's tolerance of grid and inverse position where its own series differ.
PROJ_HEADER = ("id,source,type,a,rf,lat0,lon0,fe,fn,k0,par1,par2,gamma,lat,lon,e,n,conv,scale,"
               "tol_en,tol_ll,tol_conv,tol_scale,refused,tol_older")


def row(id_, source, typ, e, p, lat, lon, v, tol, refused="", tol_older=None, digits=6):
    vals = [id_, source, str(typ), "%.10f" % e[0], "%.12f" % e[1]] + ["%.15g" % x for x in p]
    vals += ["%.12f" % lat, "%.12f" % lon, "%.*f" % (digits, v["e"]), "%.*f" % (digits, v["n"]),
             "%.10f" % v["conv"] if "conv" in v else "", "%.12f" % v["k"] if "k" in v else ""]
    vals += [("%g" % t if t is not None else "") for t in tol]
    vals += [refused, "%g" % tol_older if tol_older is not None else ""]
    return ",".join(vals)


def twin_longitude(lon0, lon, n):
    """The longitude whose conformal sphere's (or aposphere's) longitude n (lon - lon0) lies one
    turn from that of lon: the same grid point, 360 / n degrees of longitude away."""
    d = (lon - lon0) % 360
    d = d - 360 if d > 180 else d
    t = (lon0 + d - math.copysign(360 / n, d)) % 360
    return t - 360 if t > 180 else t


def rso_b(e, lat0):
    e2 = (2 - 1 / e[1]) / e[1]
    return math.sqrt(1 + e2 * math.cos(math.radians(lat0)) ** 4 / (1 - e2))


def sphere_n(e, lat0):
    e2 = (2 - 1 / e[1]) / e[1]
    return math.sqrt(1 + e2 / (1 - e2) * math.cos(math.radians(lat0)) ** 4)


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
    # The exact projection: at the series' bound of 35 degrees from the central meridian (their
    # stated 0.9 km), beyond it (refused both ways), and with the origin's latitude away from 0,
    # where the meridian arc's errors at both ends add (the older build's series differ).
    tmx = [
        ("tm-edge-35deg", WGS84, 0.9996, 3, 0, 500000, 0, -15, 37.9, (900, 900, 0.005, 0.0011), "", None),
        ("tm-beyond-36deg", WGS84, 0.9996, 3, 0, 500000, 0, -15, 39, (900, 900, 0.005, 0.0011), "both", None),
        ("tm-beyond-50deg", WGS84, 0.9996, 3, 0, 500000, 0, 0.5, -47, (900, 900, 0.005, 0.0011), "both", None),
        ("tm-beyond-80deg", WGS84, 0.9996, 3, 0, 500000, 0, 30, 83, (900, 900, 0.005, 0.0011), "both", None),
        ("tm-beyond-89.7deg", WGS84, 0.9996, 3, 0, 500000, 0, 0.5, 92.7, (900, 900, 0.005, 0.0011), "both", None),
        ("tm-lat0-73n", AIRY, 0.9996012717, -2, 49, 400000, -100000, 73, -2, (0.0001, 0.0001, 3e-7, 2e-8), "", 0.002),
        ("tm-lat0-70s", AIRY, 0.9996012717, -2, 49, 400000, -100000, -70.5, -2, (0.0001, 0.0001, 3e-7, 2e-8), "",
         0.002),
        ("tm-lat0-south-pole", WGS84, 0.9996, 3, -80, 500000, 0, 89.9, 3, (0.0002, 0.0002, 3e-7, 2e-8), "", 0.002),
        # Where the arc's series is farthest from the exact arc: at the pole (0.1006 mm from lat0 0),
        # and from one pole to the other (0.2012 mm), the header's 0.11 and 0.21 mm.
        ("tm-arc-north-pole", WGS84, 0.9996, 3, 0, 500000, 0, 89.99999, 3, (0.00011, 0.00011, 3e-7, 2e-8), "", 0.002),
        ("tm-arc-pole-to-pole", WGS84, 0.9996, 3, -90, 500000, 0, 89.99999, 3, (0.00021, 0.00021, 3e-7, 2e-8), "",
         0.002),
        # Where the series' error peaks at 8 and 20 degrees (6.5 mm and 9.5 m, Redfearn 3.8 mm and 4.1 m).
        ("tm-worst-8deg", WGS84, 0.9996, 3, 0, 500000, 0, -13.2, 11, (0.0065, 0.0065, 6e-8, 3e-8), "", 0.0038),
        ("tm-worst-20deg", WGS84, 0.9996, 3, 0, 500000, 0, -15.2, 23, (9.5, 9.5, 5e-5, 1.5e-5), "", 4.1),
    ]
    for id_, e, k0, lon0, lat0, fe, fn, lat, lon, tol, refused, tol_older in tmx:
        v = tm_point(e, k0, lon0, lat0, fe, fn, lat, lon, exact=True)
        rows.append(row(id_, "GeographicLib TransverseMercatorProj -t (exact)", 1, e, (lat0, lon0, fe, fn, k0, 0, 0, 0),
                        lat, lon, v, tol, refused, tol_older))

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

    def merc_polar(id_, e, lat0, lon0, fe, fn, lat, lon, tol):
        """Near the poles: GeographicLib's Lambert cone on the equator, to the nanometre (the
        standard parallel lat0 scales it by cos lat0 / sqrt(1 - e^2 sin^2 lat0))."""
        e2 = (2 - 1 / e[1]) / e[1]
        d = math.cos(math.radians(lat0)) / math.sqrt(1 - e2 * math.sin(math.radians(lat0)) ** 2)
        x, y, g, k = map(float, run(["ConicProj", "-c", "0", "0", "-l", "%.15g" % lon0, "-k", "%.17g" % d, "-e",
                                     "%.10g" % e[0], "%.15g" % (1 / e[1]), "-p", "9"], "%.15g %.15g\n" % (lat, lon)).split())
        rows.append(row(id_, "GeographicLib ConicProj on the equator", 6, e, (lat0, lon0, fe, fn, 1, 0, 0, 0), lat, lon,
                        {"e": fe + x, "n": fn + y, "conv": g, "k": k}, tol, digits=9))

    merc_polar("merc-85n", WGS84, 0, 10, 0, 0, 85, 40, (1e-6, 1e-6, 1e-9, 1e-9))
    merc_polar("merc-89.9n", WGS84, 0, 10, 0, 0, 89.9, 40, (1e-6, 1e-6, 1e-9, 1e-8))
    merc_polar("merc-89.99s", WGS84, 0, 10, 0, 0, -89.99, -150, (1e-6, 1e-6, 1e-9, 1e-7))
    merc_polar("merc-89.999n", WGS84, 0, 10, 0, 0, 89.999, -160, (1e-6, 1e-6, 1e-9, 1e-5))
    merc_polar("merc-caspian-89.99n", KRASSOWSKY, 42, 51, 0, 0, 89.99, 60, (1e-6, 1e-6, 1e-9, 1e-7))

    # Rectified skew orthomorphic: PROJ omerc without u offset, the centre line's azimuth and
    # longitude derived from the natural origin and the skew azimuth (EPSG 9812 set-up).
    def rso(id_, e, lat0, lon0, fe, fn, k0, g0, lat, lon, tol, source="PROJ omerc", refused=""):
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
        rows.append(row(id_, source, 4, e, (lat0, lon0, fe, fn, k0, 0, 0, g0), lat, lon, v, tol, refused))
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
    # The record from EPSG's parameters (the natural origin's longitude derived from the centre and
    # azimuth, the rectification angle as the skew angle), at the corner of Borneo's box where it
    # is farthest from PROJ's omerc with EPSG's own parameters (0.35 mm).
    epsg = ["+proj=omerc", "+no_uoff", "+lat_0=4", "+lonc=115", "+alpha=%.15g" % dms(53, 18, 56.9537),
            "+gamma=%.15g" % dms(53, 7, 48.3685), "+k_0=0.99984", "+x_0=0", "+y_0=0"] + ell(EVEREST67)
    rows.append(row("rso-epsg-record-corner", "PROJ omerc (EPSG's own Hotine parameters)", 4,
                    EVEREST67, (4, 109.68552020297579, 0, 0, 0.99984, 0, 0, dms(53, 7, 48.3685)), 7.1, 119.3,
                    proj_point(epsg, 7.1, 119.3), (0.00035, 0.00035, 1e-7, 2e-8)))
    # Near the origin's anti-meridian B (lambda0 - lambda) covers more than one turn: the point
    # shares its grid point with one 360 / B degrees of longitude away (refused; its twin answered).
    tw = twin_longitude(bor[1], -70.66, rso_b(EVEREST67, bor[0]))
    a = rso("rso-beyond-one-turn", EVEREST67, *bor, 2.19, -70.66, (0.001, 0.001, 1e-7, 2e-8), refused="forward")
    b = rso("rso-one-turn-twin", EVEREST67, *bor, 2.19, tw, (0.001, 0.001, 1e-7, 2e-8))
    assert abs(a["e"] - b["e"]) < 1e-3 and abs(a["n"] - b["n"]) < 1e-3, (a, b)

    nzargs = ["+proj=nzmg", "+lat_0=-41", "+lon_0=173", "+x_0=2510000", "+y_0=6023150"] + ell(INTL)
    nzset = (-41, 173, 2510000, 6023150, 1, 0, 0, 0)

    def nz(id_, lat, lon, tol):
        v = proj_point(nzargs, lat, lon)
        rows.append(row(id_, "PROJ nzmg", 5, INTL, nzset, lat, lon, v, tol))

    t5 = (0.001, 0.001, 1e-5, 1e-6)
    nz("nzmg-origin", -41, 173, t5)
    nz("nzmg-auckland", -36.85, 174.76, t5)
    nz("nzmg-south", -46.4, 168.35, t5)
    nz("nzmg-north-edge", -34.5, 172.7, t5)
    nz("nzmg-antimeridian-chatham", -44.0, -176.5, t5)
    def nz_solved(g):
        """The point whose PROJ forward is the grid point g (from PROJ's inverse, Newton steps on its
        forward's differences): the grid point's own answer."""
        lat, lon = proj_inverse(nzargs, *g)
        for _ in range(10):
            v = proj_point(nzargs, lat, lon)
            de, dn = g[0] - v["e"], g[1] - v["n"]
            if math.hypot(de, dn) < 1e-5:
                break
            h = 1e-6
            vn, ve = proj_point(nzargs, lat + h, lon), proj_point(nzargs, lat, lon + h)
            a11, a12 = (vn["e"] - v["e"]) / h, (ve["e"] - v["e"]) / h
            a21, a22 = (vn["n"] - v["n"]) / h, (ve["n"] - v["n"]) / h
            det = a11 * a22 - a12 * a21
            lat, lon = lat + (a22 * de - a12 * dn) / det, lon + (a11 * dn - a21 * de) / det
        assert math.hypot(de, dn) < 1e-5, (de, dn)
        return lat, lon

    # 2000 km from the origin, where the two Newton steps' answer misses its grid point by 1.36 m
    # (0.98 m east, 0.95 m north: each within a metre), and PROJ's inverse by 1.28 m; 2000 and 2125
    # km out, where their answer's forward gives the grid point back within a metre but the answer
    # lies 1.34 and 1.44 m from PROJ's on the ground: the inverse refuses each. At 2350 km, where
    # the steps have nearly converged, the answer lies within a metre of the grid point's own.
    for id_, g, tol, refused in (
            ("nzmg-two-steps-miss", (1564307.305, 4263130.305), (0.001, 0.001, None, None), "inverse"),
            ("nzmg-2000km-ground-miss", (3685570.505, 4405116.011), (0.001, 0.001, None, None), "inverse"),
            ("nzmg-2125km-ground-miss", (1352642.051, 4240975.043), (0.001, 0.001, None, None), "inverse"),
            ("nzmg-2350km-answered", (4703914.002, 6865314.681), (0.001, 1.0, None, None), "")):
        lat, lon = nz_solved(g)
        rows.append(row(id_, "PROJ nzmg (invproj)", 5, INTL, nzset, lat, lon, {"e": g[0], "n": g[1]}, tol, refused))

    def sterea(id_, e, lat0, lon0, fe, fn, k0, lat, lon, tol, typ=8, source="PROJ sterea", refused=""):
        if abs(lat0) == 90:
            args = ["+proj=stere", "+lat_0=%.15g" % lat0, "+lon_0=%.15g" % lon0, "+k_0=%.15g" % k0]
            source = "PROJ stere"
        else:
            args = ["+proj=sterea", "+lat_0=%.15g" % lat0, "+lon_0=%.15g" % lon0, "+k=%.15g" % k0]
        args += ["+x_0=%.15g" % fe, "+y_0=%.15g" % fn] + ell(e)
        v = proj_point(args, lat, lon)
        rows.append(row(id_, source, typ, e, (lat0, lon0, fe, fn, k0, 0, 0, 0), lat, lon, v, tol, refused))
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
    # Near the origin's anti-meridian n (lambda - lambda0) covers more than one turn: each point
    # there shares its grid point with one 360 / n degrees of longitude away (refused; its twin
    # answered). RD at the equator, and across the pole from an origin at 70 N.
    for id_, e, set_, lat, lon in (("stereo-rd-one-turn", BESSEL, rd, 10, rd[1] + 179.95 - 360),
                                   ("stereo-70n-one-turn", WGS84, (70, -45, 0, 0, 1), 85, 134.995)):
        tw = twin_longitude(set_[1], lon, sphere_n(e, set_[0]))
        a = sterea(id_, e, *set_, lat, lon, t8, refused="forward")
        b = sterea(id_ + "-twin", e, *set_, lat, tw, t8)
        assert abs(a["e"] - b["e"]) < 1e-3 and abs(a["n"] - b["n"]) < 1e-3, (a, b)

    # Dutch polynomial against the exact oblique stereographic of the same grid: 0.2 m, inside
    # the Netherlands only; convergence 1e-4 degrees, scale 1e-6.
    td = (0.2, 0.2, 2e-4, 2e-6)
    for id_, lat, lon in (("dutch-centre", 52.2, 5.4), ("dutch-north", 53.4, 6.9), ("dutch-south", 50.8, 5.7),
                          ("dutch-west", 52.0, 3.5)):
        sterea(id_, BESSEL, *rd, lat, lon, td, typ=7, source="PROJ sterea (exact form of the polynomial)")
    # Just inside the corners of RD's area of use (50.75-53.7 N, 3.2-7.22 E) and beyond it (refused both ways).
    for id_, lat, lon, refused in (("dutch-corner-ne", 53.69, 7.21, ""), ("dutch-corner-sw", 50.76, 3.21, ""),
                                   ("dutch-corner-nw", 53.69, 3.21, ""), ("dutch-beyond-north", 53.9, 6.0, "both"),
                                   ("dutch-beyond-south", 50.5, 5.0, "both"), ("dutch-beyond-west", 52.0, 2.9, "both"),
                                   ("dutch-beyond-east", 52.0, 7.5, "both"), ("dutch-far", 60.0, 20.0, "both"),
                                   ("dutch-far-west", 45.0, -10.0, "both")):
        sterea(id_, BESSEL, *rd, lat, lon, (0.3, 0.3, 2e-4, 2e-6), typ=7,
               source="PROJ sterea (exact form of the polynomial)", refused=refused)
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
    vin("vincenty-18600km", WGS84, -40, 0, 35, 165)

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
    for tool, args in (("proj", []), ("invproj", []), ("cct", ["--version"]), ("TransverseMercatorProj", ["--version"]),
                       ("ConicProj", ["--version"]), ("GeodSolve", ["--version"]), ("RhumbSolve", ["--version"]),
                       ("CartConvert", ["--version"])):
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
