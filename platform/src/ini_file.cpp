// INI files: the indexed text with the lookups and edits of the Windows profile functions.
#include "platform/ini_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_set>

namespace orvek {

namespace {

// Keeps an INI file as its text plus an index of offsets into that text, so an edit touches only
// the lines concerned and comments and spacing elsewhere survive. Parsing stores the text and
// indexes headers and key lines in file order; a section lookup then yields a range of entries
// that the reads and edits walk. Every edit changes the text first and rebuilds the index straight
// after, because the old offsets no longer fit. Names are compared without regard to case or
// surrounding white space. The profile functions at the end read through shared loaded files.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool blank(std::string_view s) { return trim(s).empty(); }

/// Removes [from, to) of a text; when that reaches the end of a text whose last line had no
/// line end, the new last line loses its line end too, so the file still ends as it did.
void cut(std::string& text, size_t from, size_t to) {
    // Must be read before the erase, which may take the old last line away. Cutting b=2 from
    // "a=1\nb=2" leaves "a=1\n", and the pop below makes it "a=1".
    const bool finalLineEnd = text.empty() || text.back() == '\n';
    text.erase(from, to - from);
    if (from == text.size() && !finalLineEnd && !text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile f;
    f.m_text.assign(text.data(), text.size());
    size_t crlf = 0, lf = 0;
    for (size_t nl = f.m_text.find('\n'); nl != std::string::npos; nl = f.m_text.find('\n', nl + 1)) {
        if (nl > 0 && f.m_text[nl - 1] == '\r') {
            ++crlf;
        } else {
            ++lf;
        }
    }
    // CRLF must outnumber bare LF; a tie, or a text without line ends, counts as LF.
    f.m_crlf = crlf > lf;
    f.index();
    return f;
}

void IniFile::index() {
    m_entries.clear();
    m_sections.clear();
    // Offsets are stored in 32 bits, so a text this long gets no entries and lookups in it find
    // nothing.
    if (m_text.size() >= UINT32_MAX) return;  // kept, not indexed
    const std::string_view text = m_text;
    // Works only for views that point into m_text, which is why names and values are cut out as
    // views and not copied.
    auto offset = [&](std::string_view part) { return static_cast<uint32_t>(part.data() - text.data()); };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const bool ended = nl != std::string_view::npos;
        if (!ended) nl = text.size();
        std::string_view raw = text.substr(pos, nl - pos);
        // The CR belongs to the line end and stays out of the entry's length, so that a rewritten
        // line keeps it.
        if (ended && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view t = trim(raw);
        if (!t.empty() && t.front() != ';') {
            Entry e;
            e.line = static_cast<uint32_t>(pos);
            e.length = static_cast<uint32_t>(raw.size());
            if (t.front() == '[') {
                const size_t close = t.find(']');
                // The name starts at 1, so its length is close - 1: in "[ab]" the bracket is at 3
                // and the length is 2. Without a closing bracket the rest of the line is the name.
                const std::string_view name = trim(t.substr(1, close == std::string_view::npos ? close : close - 1));
                e.kind = Kind::Section;
                e.name = name.empty() ? offset(t) : offset(name);
                e.nameLength = static_cast<uint32_t>(name.size());
                // emplace does not replace, so the first header of a name wins and a later one
                // with the same name is not reached by lookups. The stored number is the index
                // this entry gets from the push_back below.
                m_sections.emplace(lower(name), static_cast<uint32_t>(m_entries.size()));
            } else {
                const size_t eq = t.find('=');
                // A line without '=' becomes a key named by the whole line.
                const std::string_view name = trim(t.substr(0, eq));
                e.kind = Kind::Key;
                e.name = name.empty() ? offset(t) : offset(name);
                e.nameLength = static_cast<uint32_t>(name.size());
                e.value = offset(t);
                if (eq != std::string_view::npos) {
                    // Only the first '=' separates, so "a = b=c" has the value "b=c". One matching
                    // pair of quotes is then removed, and since trimming came first, spaces inside
                    // the quotes are kept.
                    std::string_view v = trim(t.substr(eq + 1));
                    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                        v = v.substr(1, v.size() - 2);
                    }
                    if (!v.empty()) e.value = offset(v);
                    e.valueLength = static_cast<uint32_t>(v.size());
                }
            }
            m_entries.push_back(e);
        }
        pos = nl + 1;
    }
}

std::string_view IniFile::name_of(const Entry& e) const {
    return std::string_view(m_text).substr(e.name, e.nameLength);
}

std::string_view IniFile::value_of(const Entry& e) const {
    return std::string_view(m_text).substr(e.value, e.valueLength);
}

size_t IniFile::after_line(size_t at) const {
    const size_t nl = m_text.find('\n', at);
    return nl == std::string::npos ? m_text.size() : nl + 1;
}

// Returns entry indexes as a half-open range whose first element is the header itself, so callers
// start at first + 1. Keys above the first header belong to no range.
std::optional<std::pair<size_t, size_t>> IniFile::find_section(std::string_view section) const {
    const auto it = m_sections.find(lower(trim(section)));
    if (it == m_sections.end()) return std::nullopt;
    const size_t first = it->second;
    size_t end = first + 1;
    while (end < m_entries.size() && m_entries[end].kind != Kind::Section) ++end;
    return std::make_pair(first, end);
}

// The first of several equal keys wins. A key with an empty value gives an empty string, which
// callers can tell from a missing key.
std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const auto s = find_section(section);
    if (!s) return std::nullopt;
    const std::string_view want = trim(key);
    for (size_t i = s->first + 1; i < s->second; ++i) {
        if (iequal(name_of(m_entries[i]), want)) return std::string(value_of(m_entries[i]));
    }
    return std::nullopt;
}

bool IniFile::has_section(std::string_view section) const { return find_section(section).has_value(); }

std::vector<std::string> IniFile::section_names() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        if (e.kind != Kind::Section) continue;
        // The first header of each name is the one the table holds.
        const auto it = m_sections.find(lower(name_of(e)));
        if (it != m_sections.end() && it->second == i) names.emplace_back(name_of(e));
    }
    return names;
}

std::vector<std::string> IniFile::key_names(std::string_view section) const {
    std::vector<std::string> names;
    const auto s = find_section(section);
    if (!s) return names;
    // A repeated key is listed once, in its first spelling, which is also the one that get reads.
    std::unordered_set<std::string> seen;
    for (size_t i = s->first + 1; i < s->second; ++i) {
        const std::string_view name = name_of(m_entries[i]);
        if (seen.insert(lower(name)).second) names.emplace_back(name);
    }
    return names;
}

Expected<void, int> IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view sec = trim(section), k = trim(key);
    // Refuses names and values that would read back as something else: ']' would end the header
    // early, '=' would split the key early, a leading '[' or ';' would make a header or a comment,
    // and a line break would add a line. Breaks are looked for before trimming, which would hide
    // them at the edges.
    if (has_line_break(section) || sec.find(']') != std::string_view::npos || has_line_break(key) || k.empty() ||
        k.find('=') != std::string_view::npos || k.front() == '[' || k.front() == ';' || has_line_break(value)) {
        return unexpected(EINVAL);
    }
    const std::string eol = new_line_end();
    const std::string line = std::string(k) + "=" + std::string(value);
    const bool finalLineEnd = m_text.empty() || m_text.back() == '\n';
    const auto s = find_section(sec);
    if (!s) {
        if (!finalLineEnd) m_text += eol;  // the old last line gets its end
        m_text += "[" + std::string(sec) + "]" + eol + line + eol;
        index();
        return {};
    }
    for (size_t i = s->first + 1; i < s->second; ++i) {
        const Entry& e = m_entries[i];
        if (iequal(name_of(e), k)) {
            // The key keeps its spelling in the file, and its line its line end.
            const std::string rewritten = std::string(name_of(e)) + "=" + std::string(value);
            // The new line is built as a copy beforehand, because name_of points into the text
            // being replaced. Indentation and spaces around '=' are lost: "  Gain = 3" set to 5
            // becomes "Gain=5". After index() the reference e is no longer valid.
            m_text.replace(e.line, e.length, rewritten);
            index();
            return {};
        }
    }
    // A new key goes after the section's last non-blank line (a comment counts).
    const size_t from = m_entries[s->first].line;
    const size_t to = s->second < m_entries.size() ? m_entries[s->second].line : m_text.size();
    // Starting at the header puts the first key of an empty section directly below it. Blank lines
    // before the next header stay there, after the new key.
    size_t lastContent = from;
    for (size_t at = from; at < to; at = after_line(at)) {
        if (!blank(std::string_view(m_text).substr(at, after_line(at) - at))) lastContent = at;
    }
    const size_t insert = after_line(lastContent);
    std::string added = line + eol;
    // The last line had no line end, so one goes in front; otherwise the new key would run on from
    // that line.
    if (insert == m_text.size() && !finalLineEnd) added = eol + added;
    m_text.insert(insert, added);
    index();
    return {};
}

bool IniFile::remove_key(std::string_view section, std::string_view key) {
    const auto s = find_section(section);
    if (!s) return false;
    const std::string_view want = trim(key);
    for (size_t i = s->first + 1; i < s->second; ++i) {
        if (iequal(name_of(m_entries[i]), want)) {
            const size_t at = m_entries[i].line;
            // Only the first match goes, so a later duplicate of the key becomes the one that get
            // finds.
            cut(m_text, at, after_line(at));
            index();
            return true;
        }
    }
    return false;
}

bool IniFile::remove_section(std::string_view section) {
    const auto s = find_section(section);
    if (!s) return false;
    const size_t from = m_entries[s->first].line;
    const size_t to = s->second < m_entries.size() ? m_entries[s->second].line : m_text.size();
    // Comments and blank lines up to the next header go too. If another header has the same name,
    // that section is found from now on.
    cut(m_text, from, to);
    index();
    return true;
}

ORVEK_PLATFORM_API int profile_text_to_int(std::string_view text, int defaultValue) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The default serves blank text only. Text without a leading number, such as "abc", gives 0,
    // and "12abc" gives 12.
    if (i == text.size()) return defaultValue;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint32_t v = 0;  // wraps on overflow, as the profile functions do
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        // Ends a decimal number at a letter: in "12a" the digit value 10 is not below base 10.
        // With a 0x prefix the same letter counts, so "0x1F" gives 31.
        if (d >= base) break;
        v = v * base + d;
    }
    // Negating in unsigned arithmetic is defined for all values: 5 becomes 4294967291, which
    // converts to -5.
    if (negative) v = 0u - v;
    return static_cast<int>(v);
}

namespace {

uint32_t copy_out(std::string_view text, char* buf, uint32_t size) {
    // The size must be at least 1, as 0 would wrap round to a huge limit; GetPrivateProfileString
    // returns early for it. The count returned leaves out the closing zero.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
}

/// Names, each followed by a zero, and one more zero; a cut list ends in two zeros.
uint32_t copy_list(const std::vector<std::string>& names, char* buf, uint32_t size) {
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    size_t pos = 0;
    for (const std::string& n : names) {
        // The last byte is reserved for the closing zero. With size 8, "ab" takes 3 bytes; "cdef"
        // would then need 8 of the 7 available, so "cde" is copied, two zeros follow and 6 is
        // returned.
        if (pos + n.size() + 1 > size - 1) {
            // After a name that fitted exactly, pos is size - 1 and the subtraction would wrap,
            // hence the test.
            const size_t room = pos < size - 2u ? size - 2u - pos : 0;
            std::memcpy(buf + pos, n.data(), std::min(room, n.size()));
            buf[size - 2] = '\0';
            buf[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buf + pos, n.data(), n.size());
        pos += n.size();
        buf[pos++] = '\0';
    }
    buf[pos] = '\0';
    return static_cast<uint32_t>(pos);
}

}  // namespace

ORVEK_PLATFORM_API uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                                    char* buf, uint32_t size, const char* fileName) {
    if (buf == nullptr || size == 0) return 0;
    static const IniFile none;
    std::shared_ptr<const IniFile> file;
    if (fileName != nullptr) file = IniFile::load_shared(fileName);
    // The shared pointer must live as long as f, which refers to the file it holds. Without a file
    // name the empty one is searched, so the default text is returned.
    const IniFile& f = file ? *file : none;
    if (section == nullptr) return copy_list(f.section_names(), buf, size);
    if (key == nullptr) return copy_list(f.key_names(section), buf, size);
    if (auto v = f.get(section, key)) return copy_out(*v, buf, size);
    std::string_view def = defaultText != nullptr ? defaultText : "";
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    return copy_out(def, buf, size);
}

ORVEK_PLATFORM_API std::string profile_string(const std::string& fileName, std::string_view section,
                                              std::string_view key, std::string_view defaultText) {
    if (auto v = IniFile::load_shared(fileName)->get(section, key)) return *v;
    while (!defaultText.empty() && defaultText.back() == ' ') defaultText.remove_suffix(1);
    return std::string(defaultText);
}

ORVEK_PLATFORM_API int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                            const char* fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return defaultValue;
    const auto v = IniFile::load_shared(fileName)->get(section, key);
    // A missing or empty value gives the caller's default, but text that is present and not a
    // number gives 0, because the default is not passed on.
    if (!v || v->empty()) return defaultValue;
    return profile_text_to_int(*v, 0);
}

}  // namespace orvek
