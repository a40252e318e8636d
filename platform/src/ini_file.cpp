// INI files: the line model with the lookups and edits of the Windows profile functions.
#include "platform/ini_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace orvek {

namespace {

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

IniFile::Line IniFile::make_line(std::string raw) {
    Line line;
    line.raw = std::move(raw);
    line.crlf = false;
    const std::string_view t = trim(line.raw);
    if (t.empty() || t.front() == ';') return line;
    if (t.front() == '[') {
        const size_t close = t.find(']');
        line.kind = Kind::Section;
        line.name = std::string(trim(t.substr(1, close == std::string_view::npos ? close : close - 1)));
        return line;
    }
    line.kind = Kind::Key;
    const size_t eq = t.find('=');
    line.name = std::string(trim(t.substr(0, eq)));
    if (eq != std::string_view::npos) {
        std::string_view v = trim(t.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        line.value = std::string(v);
    }
    return line;
}

IniFile IniFile::parse(std::string_view text) {
    IniFile f;
    size_t crlf = 0, lf = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const bool ended = nl != std::string_view::npos;
        if (!ended) nl = text.size();
        std::string_view raw = text.substr(pos, nl - pos);
        bool lineCrlf = false;
        if (ended) {
            if (!raw.empty() && raw.back() == '\r') {
                raw.remove_suffix(1);
                lineCrlf = true;
                ++crlf;
            } else {
                ++lf;
            }
        }
        f.m_lines.push_back(make_line(std::string(raw)));
        f.m_lines.back().crlf = lineCrlf;
        f.m_finalLineEnd = ended;
        pos = nl + 1;
    }
    f.m_crlf = crlf > lf;
    return f;
}

std::string IniFile::text() const {
    std::string out;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        out += m_lines[i].raw;
        if (i + 1 < m_lines.size() || m_finalLineEnd) out += m_lines[i].crlf ? "\r\n" : "\n";
    }
    return out;
}

std::optional<std::pair<size_t, size_t>> IniFile::find_section(std::string_view section) const {
    const std::string_view want = trim(section);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind != Kind::Section || !iequal(m_lines[i].name, want)) continue;
        size_t end = i + 1;
        while (end < m_lines.size() && m_lines[end].kind != Kind::Section) ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const auto s = find_section(section);
    if (!s) return std::nullopt;
    const std::string_view want = trim(key);
    for (size_t i = s->first + 1; i < s->second; ++i) {
        if (m_lines[i].kind == Kind::Key && iequal(m_lines[i].name, want)) return m_lines[i].value;
    }
    return std::nullopt;
}

bool IniFile::has_section(std::string_view section) const { return find_section(section).has_value(); }

std::vector<std::string> IniFile::section_names() const {
    std::vector<std::string> names;
    for (const Line& l : m_lines) {
        if (l.kind != Kind::Section) continue;
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return iequal(n, l.name); })) {
            names.push_back(l.name);
        }
    }
    return names;
}

std::vector<std::string> IniFile::key_names(std::string_view section) const {
    std::vector<std::string> names;
    const auto s = find_section(section);
    if (!s) return names;
    for (size_t i = s->first + 1; i < s->second; ++i) {
        const Line& l = m_lines[i];
        if (l.kind != Kind::Key) continue;
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return iequal(n, l.name); })) {
            names.push_back(l.name);
        }
    }
    return names;
}

Expected<void, int> IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view sec = trim(section), k = trim(key);
    if (has_line_break(section) || sec.find(']') != std::string_view::npos || has_line_break(key) ||
        k.empty() || k.find('=') != std::string_view::npos || k.front() == '[' || k.front() == ';' ||
        has_line_break(value)) {
        return unexpected(EINVAL);
    }
    const std::string line = std::string(k) + "=" + std::string(value);
    auto s = find_section(sec);
    if (!s) {
        if (!m_lines.empty() && !m_finalLineEnd) m_lines.back().crlf = m_crlf;  // the old last line gets its end
        m_lines.push_back(make_line("[" + std::string(sec) + "]"));
        m_lines.back().crlf = m_crlf;
        m_lines.push_back(make_line(line));
        m_lines.back().crlf = m_crlf;
        m_finalLineEnd = true;
        return {};
    }
    size_t lastContent = s->first;
    for (size_t i = s->first + 1; i < s->second; ++i) {
        Line& l = m_lines[i];
        if (l.kind == Kind::Key && iequal(l.name, k)) {
            const bool crlf = l.crlf;
            l = make_line(l.name + "=" + std::string(value));  // the key keeps its spelling in the file
            l.crlf = crlf;
            return {};
        }
        if (!trim(l.raw).empty()) lastContent = i;
    }
    // A new key goes after the section's last non-blank line.
    Line added = make_line(line);
    added.crlf = m_crlf;
    if (lastContent + 1 == m_lines.size() && !m_finalLineEnd) m_lines.back().crlf = m_crlf;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), std::move(added));
    if (lastContent + 2 == m_lines.size()) m_finalLineEnd = true;
    return {};
}

bool IniFile::remove_key(std::string_view section, std::string_view key) {
    const auto s = find_section(section);
    if (!s) return false;
    const std::string_view want = trim(key);
    for (size_t i = s->first + 1; i < s->second; ++i) {
        if (m_lines[i].kind == Kind::Key && iequal(m_lines[i].name, want)) {
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool IniFile::remove_section(std::string_view section) {
    const auto s = find_section(section);
    if (!s) return false;
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(s->first),
                  m_lines.begin() + static_cast<std::ptrdiff_t>(s->second));
    return true;
}

ORVEK_PLATFORM_API int profile_text_to_int(std::string_view text, int defaultValue) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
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
        if (d >= base) break;
        v = v * base + d;
    }
    if (negative) v = 0u - v;
    return static_cast<int>(v);
}

namespace {

uint32_t copy_out(std::string_view text, char* buf, uint32_t size) {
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
        if (pos + n.size() + 1 > size - 1) {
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
    IniFile f;
    if (fileName != nullptr) {
        auto loaded = IniFile::load(fileName);
        if (loaded) f = std::move(*loaded);
    }
    if (section == nullptr) return copy_list(f.section_names(), buf, size);
    if (key == nullptr) return copy_list(f.key_names(section), buf, size);
    if (auto v = f.get(section, key)) return copy_out(*v, buf, size);
    std::string_view def = defaultText != nullptr ? defaultText : "";
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    return copy_out(def, buf, size);
}

ORVEK_PLATFORM_API std::string profile_string(const std::string& fileName, std::string_view section,
                                              std::string_view key, std::string_view defaultText) {
    auto f = IniFile::load(fileName);
    if (f) {
        if (auto v = f->get(section, key)) return *v;
    }
    while (!defaultText.empty() && defaultText.back() == ' ') defaultText.remove_suffix(1);
    return std::string(defaultText);
}

ORVEK_PLATFORM_API int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                            const char* fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr) return defaultValue;
    auto f = IniFile::load(fileName);
    if (!f) return defaultValue;
    const auto v = f->get(section, key);
    if (!v || v->empty()) return defaultValue;
    return profile_text_to_int(*v, 0);
}

}  // namespace orvek
