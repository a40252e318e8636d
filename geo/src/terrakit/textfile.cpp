// Terrakit: geodesy text files (whole geodesy, horizontal datum, vertical datum, projection), written and read.
//
// A file is a list of "key : value" rows with '#' or '!' comments, one table after another.
// Reading is strict because files come from outside: keys and values are bounded, unknown
// keys and truncated files are refused, and a failed load changes nothing the caller holds.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "terrakit/internal.hpp"
#include "terrakit/record.hpp"
#include "terrakit/textfile.hpp"

using orvek::terrakit::fail;

namespace orvek::terrakit {

namespace {

// Writes geodesy records as commented "key : value" text and reads them back, driven by tables
// that give each row's comment, key, value type and place in GeodesyRecord. A save builds the
// whole text in memory before write_file touches the disk. A load reads the whole file, then one
// Reader walks it table by table into a scratch record, which reaches the caller or the current
// record only after the checks have passed. Table order matters, and the projection type found in
// one table decides whether an extra table follows it.
enum FieldType : int { kDouble = -2, kInteger = -1, kText = 32 };

// The comment is written after a single "# ", so each further line inside it must bring its own
// '#'. The key may hold only characters that is_key_char accepts, and at most kMaxKey of them, or
// the reader refuses it.
struct FieldDesc {
    const char* comment;
    const char* key;
    int type;
    size_t offset;  ///< within GeodesyRecord
};

// Offsets let one writer and one reader serve all fields. The type beside an offset must fit the
// member, because it sets how many bytes are copied: a double, an int32_t, or 32 bytes of text.
#define GEO_FIELD(member) offsetof(GeodesyRecord, member)

// The key strings are the file format. Renaming one makes files that hold the old key unreadable,
// because unknown keys are refused.
const FieldDesc kHorizontal[] = {
    {"Datum Name", "DatumHorizontal.szName", kText, GEO_FIELD(DatumHorizontal.szName)},
    {"Spheroid Name", "DatumHorizontal.Spheroid.szName", kText, GEO_FIELD(DatumHorizontal.Spheroid.szName)},
    {"Semi Major Axis in metres", "DatumHorizontal.Spheroid.dSMAxis", kDouble,
     GEO_FIELD(DatumHorizontal.Spheroid.dSMAxis)},
    {"Inverse Flattening", "DatumHorizontal.Spheroid.dIFlattening", kDouble,
     GEO_FIELD(DatumHorizontal.Spheroid.dIFlattening)},
    {"Shift in X Axis in metres", "DatumHorizontal.Transform.dDX", kDouble, GEO_FIELD(DatumHorizontal.Transform.dDX)},
    {"Shift in Y Axis in metres", "DatumHorizontal.Transform.dDY", kDouble, GEO_FIELD(DatumHorizontal.Transform.dDY)},
    {"Shift in Z Axis in metres", "DatumHorizontal.Transform.dDZ", kDouble, GEO_FIELD(DatumHorizontal.Transform.dDZ)},
    {"Rotation about X Axis in seconds", "DatumHorizontal.Transform.dRX", kDouble,
     GEO_FIELD(DatumHorizontal.Transform.dRX)},
    {"Rotation about Y Axis in seconds", "DatumHorizontal.Transform.dRY", kDouble,
     GEO_FIELD(DatumHorizontal.Transform.dRY)},
    {"Rotation about Z Axis in seconds", "DatumHorizontal.Transform.dRZ", kDouble,
     GEO_FIELD(DatumHorizontal.Transform.dRZ)},
    {"Scale Correction in ppm", "DatumHorizontal.Transform.dK", kDouble, GEO_FIELD(DatumHorizontal.Transform.dK)},
};

const FieldDesc kVertical[] = {
    {"Vertical Datum Name", "DatumVertical.szName", kText, GEO_FIELD(DatumVertical.szName)},
    {"Geoid-Ellipsoid Separation from WGS84 Ellipsoid to Geoid in metres", "DatumVertical.dEllipsoidalSeparation",
     kDouble, GEO_FIELD(DatumVertical.dEllipsoidalSeparation)},
};

// The Projection.lType row has to stay in this table, since load_tables needs its value before it
// can choose the extra table.
const FieldDesc kProjection[] = {
    {"Projection Name", "Projection.szName", kText, GEO_FIELD(Projection.szName)},
    {"Projection Type\n#\t1 = Transverse Mercator\n#\t2 = Lambert Conformal Conical 2 Parallels\n"
     "#\t3 = Lambert Conformal Conical 1 Parallel\n#\t4 = Rectified Skewed Orthomorphic\n#\t5 = New Zealand Map Grid\n"
     "#\t6 = Mercator\n#\t7 = Stereographic (Dutch)\n#\t8 = Stereographic (General)",
     "Projection.lType", kInteger, GEO_FIELD(Projection.lType)},
    {"Projection Grid Name", "Projection.szGridName", kText, GEO_FIELD(Projection.szGridName)},
    {"Grid Latitude Origin in decimal degrees", "Projection.dLatOrigin", kDouble, GEO_FIELD(Projection.dLatOrigin)},
    {"Grid Longitude Origin / Central Meridian in decimal degrees", "Projection.dCMeridian", kDouble,
     GEO_FIELD(Projection.dCMeridian)},
    {"Easting at Grid Origin in metres", "Projection.dFalseE", kDouble, GEO_FIELD(Projection.dFalseE)},
    {"Northing at Grid Origin in metres", "Projection.dFalseN", kDouble, GEO_FIELD(Projection.dFalseN)},
    {"Central Scale Factor at the Grid Origin", "Projection.dCSFact", kDouble, GEO_FIELD(Projection.dCSFact)},
};

// These keys begin at ProjectionExtra, although the offsets go through Projection. Files must use
// this spelling.
const FieldDesc kLambert[] = {
    {"Latitude of First Parallel in decimal degrees", "ProjectionExtra.Lambert.dParallel1", kDouble,
     GEO_FIELD(Projection.ProjectionExtra.Lambert.dParallel1)},
    {"Latitude of Second Parallel in decimal degrees", "ProjectionExtra.Lambert.dParallel2", kDouble,
     GEO_FIELD(Projection.ProjectionExtra.Lambert.dParallel2)},
};

const FieldDesc kRso[] = {
    {"Projection Azimuth for Rectified Skewed Othomorphic in decimal degrees", "ProjectionExtra.RSO.dGamma", kDouble,
     GEO_FIELD(Projection.ProjectionExtra.RSO.dGamma)},
};

// If this row is missing from a whole geodesy, the value stays 0 and geoInitializeGeodesy turns it
// into 1, Grid.
const FieldDesc kRange[] = {
    {"Type of Range Calculation\n#\t1 = Grid\n#\t2 = Vincenty\n#\t3 = Rhumbline", "lRangeCalculationType", kInteger,
     GEO_FIELD(lRangeCalculationType)},
};

#undef GEO_FIELD

struct Table {
    const FieldDesc* rows;
    int count;
    int error;  ///< error number of a failed read
};
// The row count comes from the array itself, so a new row needs no other change. A table must not
// exceed 32 rows, because Reader::read marks each one with a bit of a uint32_t.
template <int N>
constexpr Table table(const FieldDesc (&rows)[N], int error) {
    return Table{rows, N, error};
}

const char kHeader[] =
    "# WARNING: DO NOT CHANGE THE PARAMETERS IN THIS GEODESY HEADER MANUALLY\n"
    "# Datum Transformations in Orvek Software: Always go From WGS84 To Local, and\n"
    "# Use the Coordinate Frame Rotation convention as defined by UKOOA\n";

/// Longest geodesy text file read (a whole geodesy is a few kilobytes).
constexpr long kMaxFileSize = 1 << 20;
/// Longest key accepted.
constexpr size_t kMaxKey = 63;

// The line starts with '#', so the reader skips it as a comment; it does not mark the end of a
// table.
std::string separator() { return std::string(80, '#') + "\n\n"; }

// ------------------------------------------------------------------ writing

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Takes at most 31 characters, even from a field with no terminator. An empty field writes
// nothing, and the reader turns the bare row back into empty text.
void write_text(std::string& out, const char* field) {
    std::string t(field, strnlen(field, 31));
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // a line break would end the row
    if (t.empty()) return;
    // Unquoted, '#' or '!' would start a comment, a backslash could act as an escape, and blanks
    // at either end would be lost. The name A"B is written as "A\"B", which read_value undoes.
    const bool quote = t.find_first_of("#!\"\\") != std::string::npos || is_blank(t.front()) || is_blank(t.back());
    if (!quote) {
        out += t;
        return;
    }
    out += '"';
    for (char c : t) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void write_fields(std::string& out, const Table& t, const GeodesyRecord& rec) {
    const char* base = reinterpret_cast<const char*>(&rec);
    char buf[128];
    for (int i = 0; i < t.count; ++i) {
        const FieldDesc& f = t.rows[i];
        out += "# ";
        out += f.comment;
        out += "\n";
        // Padding to 38 lines up the colons: the longest key,
        // DatumHorizontal.Spheroid.dIFlattening, has 37 characters.
        std::snprintf(buf, sizeof buf, "%-38s : ", f.key);
        out += buf;
        if (f.type == kDouble) {
            double v;
            // Copying bytes avoids reading a double through a char pointer cast, which would raise
            // alignment and aliasing questions.
            std::memcpy(&v, base + f.offset, sizeof v);
            // The format forces a sign and keeps trailing zeros, so 6378137 becomes
            // +6378137.00000000. With 15 digits, 28.666666666666668 becomes +28.6666666666667, so
            // a reloaded value may differ slightly from the saved one.
            std::snprintf(buf, sizeof buf, "%#+.15g\n", v);
            out += buf;
        } else if (f.type == kInteger) {
            int32_t v;
            std::memcpy(&v, base + f.offset, sizeof v);
            std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(v));
            out += buf;
        } else {
            write_text(out, base + f.offset);
            out += "\n";
        }
    }
}

// Both Lambert types use the same two rows. Types without extra parameters give a table with count
// 0, which callers must test before using it.
Table extra_table(int32_t type) {
    if (type == 2 || type == 3) return table(kLambert, GEO_ERR_LAMBERT);
    if (type == 4) return table(kRso, GEO_ERR_BORNEO);
    return Table{nullptr, 0, 0};
}

/// Writes the text to path through a temporary file, so a failed save leaves the old file whole.
bool write_file(const char* path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays within one directory, and the
    // process id keeps two processes from sharing a name.
    const std::string tmp = std::string(path) + ".tmp" + std::to_string(::getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The order counts: fclose runs first, so the file is closed in each case and a write error
    // that only shows at the final flush is noticed. The rename happens only if both write and
    // close succeeded.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ reading

class Reader {
public:
    explicit Reader(std::string text) : s_(std::move(text)) {}

    /// Reads the rows of t (any order, any letter case) until every key has been read once or the
    /// file ends; false when a row is wrong.
    bool read(const Table& t, GeodesyRecord& rec) {
        uint32_t found = 0;
        // A full table has one bit set per row: 2 rows give 3, 11 rows give 2047. The case of 32
        // is separate because shifting a 32-bit value by 32 is undefined.
        const uint32_t all = (t.count >= 32) ? 0xFFFFFFFFu : ((1u << t.count) - 1);
        char* base = reinterpret_cast<char*>(&rec);
        while (found != all) {
            skip_between_items();
            // Rows can be missing only at the end of the file. A key of the next table met while
            // this one is incomplete matches no row here and fails the read.
            if (pos_ >= s_.size()) return true;
            std::string key;
            while (pos_ < s_.size() && is_key_char(s_[pos_])) {
                // A key of 63 characters passes; a 64th ends the read with failure.
                if (key.size() >= kMaxKey) return false;
                key += s_[pos_++];
            }
            int row = -1;
            for (int i = 0; i < t.count && !key.empty(); ++i)
                if (strcasecmp(key.c_str(), t.rows[i].key) == 0) row = i;
            if (row < 0) return false;
            skip_separators();
            const FieldDesc& f = t.rows[row];
            if (!read_value(f, base + f.offset)) return false;
            // A key repeated before the table is complete overwrites the earlier value and sets
            // the same bit again. Once the last bit is set the loop stops, and a later repeat is
            // left for the next table, which does not know it.
            found |= 1u << row;
        }
        return true;
    }

private:
    // Since '-' belongs to keys, a negative value needs at least one separator before it, or its
    // sign is taken as part of the key.
    static bool is_key_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    }
    // The end of the text counts as a line end, so the last row needs no newline.
    bool at_line_end() const { return pos_ >= s_.size() || s_[pos_] == '\n'; }

    void skip_between_items() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (is_blank(c)) {
                ++pos_;
            } else if (c == '#' || c == '!') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }
    /// Between a key and its value: blanks and ',', ':', '='; a line end stops here.
    void skip_separators() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            // Stopping here keeps a row with no value from taking the next row as its value: a
            // text becomes empty and a number is refused.
            if (c == '\n') break;
            if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ':' || c == '=') ++pos_;
            else break;
        }
    }

    bool read_value(const FieldDesc& f, char* field) {
        if (f.type == kDouble || f.type == kInteger) {
            if (at_line_end()) return false;
            const char* start = s_.c_str() + pos_;
            // strtod and strtol skip white space themselves, line ends included. A '\v' or '\f'
            // left by skip_separators could otherwise lead them on to a number in the next row.
            if (is_blank(*start)) return false;
            char* end = nullptr;
            errno = 0;
            if (f.type == kDouble) {
                const double v = std::strtod(start, &end);
                // The finite test refuses "nan" and "inf" as well as overflow, since strtod
                // returns infinity for 1e999.
                if (end == start || !std::isfinite(v)) return false;
                std::memcpy(field, &v, sizeof v);
            } else {
                // Base 0 accepts C prefixes, so 0x10 is 16 and 010 is 8. The explicit limits
                // matter where long is wider than 32 bits.
                const long v = std::strtol(start, &end, 0);
                if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
                const int32_t i = static_cast<int32_t>(v);
                std::memcpy(field, &i, sizeof i);
            }
            // Only the number is consumed. For an integer written as 2.5, the ".5" stays behind
            // and is taken as a key if reading goes on, which then fails.
            pos_ += static_cast<size_t>(end - start);
            return true;
        }
        std::string text;
        if (pos_ < s_.size() && s_[pos_] == '"') {
            ++pos_;
            for (;;) {
                if (at_line_end()) return false;  // no closing quote on the line
                char c = s_[pos_++];
                if (c == '"') break;
                if (c == '\\' && !at_line_end() && (s_[pos_] == '"' || s_[pos_] == '\\')) c = s_[pos_++];
                // The limit is 31 because the 32-byte field also needs its terminating zero.
                // Blanks inside the quotes count, as they are not trimmed.
                if (text.size() >= 31) return false;
                text += c;
            }
        } else {
            while (!at_line_end()) {
                char c = s_[pos_];
                if (c == '#' || c == '!') break;
                // In unquoted text a backslash lets '#' or '!' be part of the value: Zone \#3
                // reads as Zone #3.
                if (c == '\\' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '#' || s_[pos_ + 1] == '!')) {
                    ++pos_;
                    c = s_[pos_];
                }
                ++pos_;
                // This only bounds the work on a very long line. The limit of 31 is applied after
                // trailing blanks are trimmed, so a 31-character name followed by spaces or a '\r'
                // still fits.
                if (text.size() > 4096) return false;
                text += c;
            }
            while (!text.empty() && is_blank(text.back())) text.pop_back();
            if (text.size() > 31) return false;
        }
        // Clearing all 32 bytes supplies the terminator and removes the rest of a longer value
        // left by an earlier row with the same key.
        std::memset(field, 0, 32);
        std::memcpy(field, text.data(), text.size());
        return true;
    }

    std::string s_;
    // Kept between calls to read, so each table starts where the previous one stopped.
    size_t pos_ = 0;
};

/// Reads a whole file (binary, bounded in size); error 2 when it cannot be read.
bool read_file(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.clear();
    char buf[4096];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // The size is tested before the append, so out never grows beyond 1048576 bytes; a file of
        // exactly that size is accepted.
        if (out.size() + n > static_cast<size_t>(kMaxFileSize)) {
            ok = false;
            break;
        }
        out.append(buf, n);
    }
    // fread returns 0 both at the end of the file and on an error, and only ferror tells a
    // complete read from a broken one.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

/// Which tables a kind of file holds.
enum class FileKind { Whole, Horizontal, Vertical, ProjectionOnly };

/// Reads the tables of a file into a zeroed scratch record. Returns 1, or 0 with the error set.
int load_tables(const char* path, FileKind kind, GeodesyRecord& scratch) {
    if (!path || !*path) return fail(GEO_ERR_PARAMETER);
    std::string text;
    if (!read_file(path, text)) return fail(GEO_ERR_FILE);
    std::memset(&scratch, 0, sizeof scratch);
    Reader reader(std::move(text));
    // The end of the file ends a table with success: rows not found keep their zero (a file
    // written by hand may leave out what it does not use, and the record's set-up checks the rest).
    auto need = [&](const Table& t) { return reader.read(t, scratch) ? 1 : fail(t.error); };
    switch (kind) {
    // Reading stops after the last row of the table, so a whole geodesy file also works here: its
    // horizontal datum comes first.
    case FileKind::Horizontal: return need(table(kHorizontal, GEO_ERR_HORIZONTAL_DATUM));
    case FileKind::Vertical: return need(table(kVertical, GEO_ERR_VERTICAL_DATUM));
    case FileKind::ProjectionOnly: {
        if (!need(table(kProjection, GEO_ERR_PROJECTION))) return 0;
        // The type must have been read by now. If its row was missing it is 0, and no extra table
        // is expected.
        const Table extra = extra_table(scratch.Projection.lType);
        if (extra.count && !need(extra)) return 0;
        // save_file writes no range row for this kind, and the end of the file then counts as
        // success. Anything else that follows the projection rows must be the range key or a
        // comment.
        return need(table(kRange, GEO_ERR_OTHER));
    }
    case FileKind::Whole: {
        // The order is the one save_file writes. Evaluation stops at the first table that fails,
        // so the error number names that table.
        if (!need(table(kHorizontal, GEO_ERR_HORIZONTAL_DATUM)) || !need(table(kVertical, GEO_ERR_VERTICAL_DATUM)) ||
            !need(table(kProjection, GEO_ERR_PROJECTION)))
            return 0;
        const Table extra = extra_table(scratch.Projection.lType);
        if (extra.count && !need(extra)) return 0;
        return need(table(kRange, GEO_ERR_OTHER));
    }
    }
    return 0;
}

// Tables are written in the order load_tables reads them. Their error number is 0 because writing
// does not use it.
int save_file(const char* path, const GeodesyRecord& rec, FileKind kind) {
    if (!path || !*path) return fail(GEO_ERR_PARAMETER);
    std::string out = kHeader + separator();
    switch (kind) {
    case FileKind::Whole: {
        write_fields(out, table(kHorizontal, 0), rec);
        out += separator();
        write_fields(out, table(kVertical, 0), rec);
        out += separator();
        write_fields(out, table(kProjection, 0), rec);
        const Table extra = extra_table(rec.Projection.lType);
        if (extra.count) write_fields(out, extra, rec);
        out += separator();
        write_fields(out, table(kRange, 0), rec);
        out += separator();
        break;
    }
    case FileKind::Horizontal: write_fields(out, table(kHorizontal, 0), rec); break;
    case FileKind::Vertical: write_fields(out, table(kVertical, 0), rec); break;
    case FileKind::ProjectionOnly: {
        write_fields(out, table(kProjection, 0), rec);
        const Table extra = extra_table(rec.Projection.lType);
        if (extra.count) write_fields(out, extra, rec);
        break;
    }
    }
    return write_file(path, out) ? 1 : fail(GEO_ERR_FILE);
}

}  // namespace

// The record is set up while still in scratch, so out is assigned only when both reading and
// set-up succeeded.
int load_whole_geodesy(const char* path, GeodesyRecord& out) {
    GeodesyRecord scratch;
    if (!load_tables(path, FileKind::Whole, scratch)) return 0;
    if (!geoInitializeGeodesy(&scratch)) return 0;
    out = scratch;
    return 1;
}

}  // namespace orvek::terrakit

using namespace orvek::terrakit;

extern "C" {

// With a path, the file replaces the current record, but only after a complete load. With a null
// path the call just copies the current record to out.
int geoLoadGeodesy(GeodesyRecord* out, const char* path) {
    if (path) {
        GeodesyRecord loaded;
        if (!load_whole_geodesy(path, loaded)) return 0;
        current_record() = loaded;
    }
    if (out) *out = current_record();
    return 1;
}

// A given record is set up in the caller's memory and becomes the current one before the file is
// written, so it stays current even if writing fails. With a null path this only sets the record;
// with a null in it saves the current one.
int geoSaveGeodesy(GeodesyRecord* in, const char* path) {
    if (in) {
        if (!geoInitializeGeodesy(in)) return 0;
        current_record() = *in;
    }
    if (!path) return 1;
    return save_file(path, current_record(), FileKind::Whole);
}

int geoLoadDatumHorizontal(DatumHorizontal* out, const char* path) {
    if (!out) return fail(GEO_ERR_PARAMETER);
    GeodesyRecord scratch;
    if (!load_tables(path, FileKind::Horizontal, scratch)) return 0;
    // The file holds only the spheroid's name, axis and flattening, so the set-up has to run
    // before the datum is handed out. The current record is not touched.
    if (!geoInitializeSpheroid(3, &scratch.DatumHorizontal.Spheroid)) return 0;
    *out = scratch.DatumHorizontal;
    return 1;
}

int geoSaveDatumHorizontal(DatumHorizontal* in, const char* path) {
    if (!in) return fail(GEO_ERR_PARAMETER);
    // The tables' offsets count from the start of a GeodesyRecord, so the datum is placed in a
    // zeroed whole record before it can be written.
    GeodesyRecord r{};
    r.DatumHorizontal = *in;
    return save_file(path, r, FileKind::Horizontal);
}

int geoLoadDatumVertical(DatumVertical* out, const char* path) {
    if (!out) return fail(GEO_ERR_PARAMETER);
    GeodesyRecord scratch;
    if (!load_tables(path, FileKind::Vertical, scratch)) return 0;
    *out = scratch.DatumVertical;
    return 1;
}

int geoSaveDatumVertical(DatumVertical* in, const char* path) {
    if (!in) return fail(GEO_ERR_PARAMETER);
    GeodesyRecord r{};
    r.DatumVertical = *in;
    return save_file(path, r, FileKind::Vertical);
}

int geoLoadProjection(Projection* out, const char* path) {
    if (!out) return fail(GEO_ERR_PARAMETER);
    GeodesyRecord scratch;
    // The projection type is not checked here. An unknown one loads without an extra table and is
    // refused only when geoGridGeogConvert looks for a worker.
    if (!load_tables(path, FileKind::ProjectionOnly, scratch)) return 0;
    *out = scratch.Projection;
    return 1;
}

int geoSaveProjection(Projection* in, const char* path) {
    if (!in) return fail(GEO_ERR_PARAMETER);
    GeodesyRecord r{};
    r.Projection = *in;
    // Which extra rows are written depends on lType: the parallels for 2 and 3, the RSO angle for
    // 4, and none for other types.
    return save_file(path, r, FileKind::ProjectionOnly);
}

}  // extern "C"
