// File versions of the layout library itself and of any binary, from their version records.
#include <cstring>
#include <string>

#include "platform/version_record.hpp"
#include "schemix/msgfmt.hpp"

namespace {

constexpr char kUnknown[] = "?.??.??";

// "\StringFileInfo\<first translation>\FileVersion" of a record, when it fits 63 characters.
bool fileVersion(const orvek::VersionRecord& r, char (&out)[64]) {
    if (r.translations.empty()) return false;
    const std::string path =
        "\\StringFileInfo\\" + orvek::VersionRecord::table_key(r.translations.front()) + "\\FileVersion";
    const auto v = r.query_string(path);
    if (!v || v->size() >= sizeof out) return false;  // a longer text is refused, not cut
    std::memcpy(out, v->data(), v->size());
    out[v->size()] = '\0';
    return true;
}

}  // namespace

const char* SchemixVersion() {
    static char text[64];
    static const bool known = [] {
        auto r = orvek::version_record_at(reinterpret_cast<const void*>(&SchemixVersion));
        return r.has_value() && fileVersion(r.value(), text);
    }();
    return known ? text : kUnknown;
}

const char* VersionByName(const char* fileName) {
    thread_local char text[64];
    if (!fileName) return kUnknown;
    auto r = orvek::read_version_record(fileName);
    if (!r.has_value() || !fileVersion(r.value(), text)) return kUnknown;
    return text;
}
