// Basekit's regular expressions: rewrite, compile to items, and a bounded backtracking matcher.
#include "basekit/regexp.hpp"

#include <atomic>
#include <bitset>
#include <cctype>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "basekit/base.hpp"

namespace basekit {

namespace {

constexpr size_t kMaxRewritten = 1014;
constexpr size_t kMaxCompiled = 1024;
constexpr int kMaxRepeat = 254;
constexpr long kStepBudget = 5'000'000;     // a search that needs more fails (kRegExpStepsExhausted)
constexpr size_t kMaxMemoBits = 64u << 20;  // memo of failed (item, position) pairs

// The handler in place: either form, the first one Fatal itself.
struct Handler {
    RegExpErrorHandler plain = nullptr;       ///< (format, code)
    RegExpFormatErrorHandler format = Fatal;  ///< (format, ...) like Fatal and Error
};
std::mutex g_handlerLock;
Handler g_handler;
// A handler handed out in the other form is called through these (one of each kind kept).
std::atomic<RegExpErrorHandler> g_lentPlain{nullptr};
std::atomic<RegExpFormatErrorHandler> g_lentFormat{nullptr};

void call_lent_format(const char* format, int code) {
    if (RegExpFormatErrorHandler h = g_lentFormat.load()) h(format, code);
}

void call_lent_plain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int code = va_arg(args, int);
    va_end(args);
    if (RegExpErrorHandler h = g_lentPlain.load()) h(format, code);
}

void report(int code) {
    Handler h;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        h = g_handler;
    }
    if (h.plain != nullptr) {
        h.plain("Regular expression error %d", code);
    } else {
        h.format("Regular expression error %d", code);
    }
}

/// Installs a handler (a handler lent out before is taken back in its own form); the previous one.
Handler install(Handler next) {
    if (next.plain == call_lent_format) next = Handler{nullptr, g_lentFormat.load()};
    if (next.format == call_lent_plain && next.plain == nullptr) next = Handler{g_lentPlain.load(), nullptr};
    if (next.plain == nullptr && next.format == nullptr) next.format = Fatal;
    std::lock_guard<std::mutex> guard(g_handlerLock);
    const Handler previous = g_handler;
    g_handler = next;
    return previous;
}

enum class Kind : uint8_t { Char, Any, Set, Open, Close, Backref, End };

struct Item {
    Kind kind = Kind::Char;
    unsigned char c = 0;
    int group = 0;
    int min = 1, max = 1;
    bool negate = false;
    bool eightBit = false;
    std::bitset<256> set;

    [[nodiscard]] bool single() const { return kind == Kind::Char || kind == Kind::Any || kind == Kind::Set; }
    [[nodiscard]] bool matches(unsigned char t) const {
        if (t == 0) return false;
        switch (kind) {
        case Kind::Char: return t == c;
        case Kind::Any: return true;
        case Kind::Set: {
            const bool member = (t < 128 || eightBit) && set.test(t);
            return member != negate;
        }
        default: return false;
        }
    }
};

struct Compiled {
    std::vector<Item> items;
    bool anchored = false;
    bool backrefs = false;
    int groups = 0;
};

/// '+' and '?' outside sets become "\{1,\}" and "\{0,1\}"; escapes and sets are copied as they are.
bool rewrite(const char* p, std::string& out) {
    out.clear();
    while (*p != '\0') {
        if (*p == '\\' && p[1] != '\0') {
            out += p[0];
            out += p[1];
            p += 2;
        } else if (*p == '[') {
            const char* q = p + 1;
            if (*q == '^') ++q;
            if (*q == ']') ++q;
            while (*q != '\0' && *q != ']') ++q;
            if (*q == ']') ++q;
            out.append(p, static_cast<size_t>(q - p));
            p = q;
        } else if (*p == '+') {
            out += "\\{1,\\}";
            ++p;
        } else if (*p == '?') {
            out += "\\{0,1\\}";
            ++p;
        } else {
            out += *p++;
        }
        if (out.size() > kMaxRewritten) return false;
    }
    return true;
}

/// Compiles; 0 or an error code.
int compile(const std::string& pattern, Compiled& out) {
    out = Compiled{};
    const char* p = pattern.c_str();
    if (*p == '^') {
        out.anchored = true;
        ++p;
    }
    size_t size = 1;  // the end mark of the compiled form
    std::vector<int> open;
    std::vector<bool> closed(10, false);
    auto last_item = [&]() -> Item* {
        if (out.items.empty()) return nullptr;
        Item& it = out.items.back();
        return (it.kind == Kind::Open || it.kind == Kind::Close) ? nullptr : &it;
    };
    while (*p != '\0' && *p != '\n') {
        const char c = *p++;
        Item it;
        switch (c) {
        case '.':
            it.kind = Kind::Any;
            size += 1;
            break;
        case '*': {
            if (Item* last = last_item()) {
                last->min = 0;
                last->max = INT_MAX;
                continue;
            }
            it.c = '*';
            size += 2;
            break;
        }
        case '$':
            if (*p == '\0' || *p == '\n') {
                it.kind = Kind::End;
                size += 1;
            } else {
                it.c = '$';
                size += 2;
            }
            break;
        case '[': {
            it.kind = Kind::Set;
            if (*p == '^') {
                it.negate = true;
                ++p;
            }
            bool first = true;
            for (;;) {
                if (*p == '\0' || *p == '\n') return 49;
                if (*p == ']' && !first) {
                    ++p;
                    break;
                }
                const auto lo = static_cast<unsigned char>(*p++);
                if (*p == '-' && p[1] != ']' && p[1] != '\0' && p[1] != '\n') {
                    const auto hi = static_cast<unsigned char>(p[1]);
                    p += 2;
                    for (int v = lo; v <= hi; ++v) it.set.set(static_cast<size_t>(v));
                    if (lo >= 128 || hi >= 128) it.eightBit = true;
                } else {
                    it.set.set(lo);
                    if (lo >= 128) it.eightBit = true;
                }
                first = false;
            }
            size += 1 + (it.eightBit ? 32 : 16);
            break;
        }
        case '\\': {
            const char e = *p;
            if (e == '\0') {
                it.c = '\\';
                size += 2;
                break;
            }
            ++p;
            if (e == '(') {
                if (out.groups >= 9) return 43;
                it.kind = Kind::Open;
                it.group = ++out.groups;
                open.push_back(it.group);
                size += 2;
            } else if (e == ')') {
                if (open.empty()) return 42;
                it.kind = Kind::Close;
                it.group = open.back();
                closed[static_cast<size_t>(open.back())] = true;
                open.pop_back();
                size += 2;
            } else if (e == '{') {
                Item* last = last_item();
                if (last == nullptr) {
                    it.c = '{';
                    size += 2;
                    break;
                }
                int numbers[2] = {-1, -1};
                bool comma = false;
                for (;;) {
                    if (*p == '\0' || *p == '\n') return 45;
                    if (*p == '\\') {
                        if (p[1] != '}') return 45;  // "\{" closed by something else than "\}"
                        p += 2;
                        break;
                    }
                    if (*p == ',') {
                        if (comma) return 44;  // a third number
                        comma = true;
                        ++p;
                        continue;
                    }
                    if (!std::isdigit(static_cast<unsigned char>(*p))) return 16;
                    int v = 0;
                    while (std::isdigit(static_cast<unsigned char>(*p))) {
                        v = v * 10 + (*p++ - '0');
                        if (v > kMaxRepeat) return 11;
                    }
                    numbers[comma ? 1 : 0] = v;
                }
                if (numbers[0] < 0) return 16;
                const int m = numbers[0];
                const int n = !comma ? m : (numbers[1] < 0 ? INT_MAX : numbers[1]);
                if (m > n) return 46;
                last->min = m;
                last->max = n;
                size += 2;
                continue;
            } else if (e >= '1' && e <= '9') {
                const int g = e - '0';
                if (g > out.groups || !closed[static_cast<size_t>(g)]) return 25;
                it.kind = Kind::Backref;
                it.group = g;
                out.backrefs = true;
                size += 2;
            } else if (e == 'n') {
                it.c = '\n';
                size += 2;
            } else {
                it.c = static_cast<unsigned char>(e);
                size += 2;
            }
            break;
        }
        default:
            it.c = static_cast<unsigned char>(c);
            size += 2;
            break;
        }
        out.items.push_back(it);
        if (size > kMaxCompiled) return 50;
    }
    if (!open.empty()) return 42;
    if (size > kMaxCompiled) return 50;
    return 0;
}

struct Cache {
    bool valid = false;
    std::string source;  // the pattern as given
    Compiled compiled;
    int start = 0, end = -1;
};
thread_local Cache t_cache;
/// Whether the last search ran out of its step budget (so that its "no match" is none).
thread_local bool t_exhausted = false;

/// Backtracking over the items with a step budget and, without back references, a memo of
/// (item, position) pairs known to fail: time and memory stay bounded for any pattern.
class Matcher {
public:
    Matcher(const Compiled& c, const char* text, size_t len) : m_c(c), m_t(text), m_len(len) {
        const size_t bits = (c.items.size() + 1) * (len + 1);
        if (!c.backrefs && bits <= kMaxMemoBits) m_memo.assign(bits, false);
        m_caps.assign(10, {-1, -1});
        m_runs.assign(c.items.size(), Run{});
    }
    /// The end of a match starting at pos, or -1.
    long at(size_t pos) { return step(0, pos) ? static_cast<long>(m_end) : -1; }
    [[nodiscard]] bool exhausted() const { return m_steps > kStepBudget; }

private:
    bool failed_before(size_t i, size_t pos) const { return !m_memo.empty() && m_memo[i * (m_len + 1) + pos]; }
    void remember_failure(size_t i, size_t pos) {
        if (!m_memo.empty()) m_memo[i * (m_len + 1) + pos] = true;
    }

    bool step(size_t i, size_t pos) {
        if (++m_steps > kStepBudget) return false;
        if (i == m_c.items.size()) {
            m_end = pos;
            return true;
        }
        if (failed_before(i, pos)) return false;
        const Item& it = m_c.items[i];
        bool ok = false;
        switch (it.kind) {
        case Kind::End: ok = pos == m_len && step(i + 1, pos); break;
        case Kind::Open: {
            const auto saved = m_caps[static_cast<size_t>(it.group)];
            m_caps[static_cast<size_t>(it.group)].first = static_cast<long>(pos);
            ok = step(i + 1, pos);
            if (!ok) m_caps[static_cast<size_t>(it.group)] = saved;
            break;
        }
        case Kind::Close: {
            const auto saved = m_caps[static_cast<size_t>(it.group)];
            m_caps[static_cast<size_t>(it.group)].second = static_cast<long>(pos);
            ok = step(i + 1, pos);
            if (!ok) m_caps[static_cast<size_t>(it.group)] = saved;
            break;
        }
        case Kind::Backref: {
            const auto cap = m_caps[static_cast<size_t>(it.group)];
            const size_t n =
                cap.first >= 0 && cap.second >= cap.first ? static_cast<size_t>(cap.second - cap.first) : 0;
            // Whole copies, as many as fit, given back one copy at a time.
            int copies = 0;
            size_t p = pos;
            while (copies < it.max && p + n <= m_len && std::memcmp(m_t + p, m_t + cap.first, n) == 0) {
                ++copies;
                p += n;
                if (n == 0) break;
            }
            if (n == 0) copies = std::max(copies, it.min);
            for (int k = copies; k >= it.min && !ok; --k) ok = step(i + 1, pos + static_cast<size_t>(k) * n);
            break;
        }
        default: {
            // Unbounded repeats keep, per item, the run of matching characters they last met and
            // the leftmost start in it known to fail; with no back references the outcome depends
            // only on (item, position), so a run is scanned and its choices tried once.
            const bool unbounded = it.max == INT_MAX && !m_memo.empty();
            Run& run = m_runs[i];
            size_t count = 0;
            if (unbounded && run.end != SIZE_MAX && pos >= run.start && pos <= run.end) {
                count = run.end - pos;
            } else {
                // Scan, stopping where the known run begins (a start left of it joins that run).
                const size_t stop = unbounded && run.end != SIZE_MAX && pos < run.start ? run.start : SIZE_MAX;
                while (count < static_cast<size_t>(it.max) && pos + count < m_len && pos + count != stop &&
                       it.matches(static_cast<unsigned char>(m_t[pos + count]))) {
                    ++count;
                }
                if (unbounded) {
                    if (pos + count == stop) {
                        count = run.end - pos;
                        run.start = pos;
                    } else {
                        run = Run{pos, pos + count, SIZE_MAX};
                    }
                }
            }
            size_t top = count;
            if (unbounded && run.failed != SIZE_MAX) {
                if (run.failed < pos) {
                    // An earlier start in this run failed: its choices include all of these.
                    remember_failure(i, pos);
                    return false;
                }
                // A later start failed: every choice from there on is known to fail.
                top = std::min(count, run.failed - pos + static_cast<size_t>(it.min) - 1);
            }
            for (size_t k = top + 1; k-- > static_cast<size_t>(it.min) && !ok;) {
                if (!failed_before(i + 1, pos + k)) ok = step(i + 1, pos + k);  // known failures cost nothing
            }
            if (!ok && unbounded && !exhausted() && (run.failed == SIZE_MAX || pos < run.failed)) run.failed = pos;
            break;
        }
        }
        if (!ok && !exhausted()) remember_failure(i, pos);
        return ok;
    }

    const Compiled& m_c;
    const char* m_t;
    size_t m_len;
    std::vector<bool> m_memo;
    std::vector<std::pair<long, long>> m_caps;
    struct Run {
        size_t start = SIZE_MAX, end = SIZE_MAX;  ///< matching characters [start, end)
        size_t failed = SIZE_MAX;                 ///< leftmost start in the run known to fail
    };
    std::vector<Run> m_runs;
    size_t m_end = 0;
    long m_steps = 0;
};

/// Compiles (or reuses) the pattern; false after an error or for an over-long pattern.
bool prepare(const char* pattern) {
    if (*pattern == '\0') {
        if (!t_cache.valid) {
            report(41);
            return false;
        }
        return true;  // an empty pattern reuses the previous one
    }
    if (t_cache.valid && t_cache.source == pattern) return true;
    std::string rewritten;
    if (!rewrite(pattern, rewritten)) return false;  // too long: no match, no error
    Compiled c;
    const int err = compile(rewritten, c);
    if (err != 0) {
        t_cache.valid = false;  // a bad pattern is never reused
        report(err);
        return false;
    }
    t_cache.valid = true;
    t_cache.source = pattern;
    t_cache.compiled = std::move(c);
    return true;
}

/// The leftmost match at or after offset from; false when none, or when the search ran out of
/// its step budget (t_exhausted).
bool search(const char* text, size_t from, int& start, int& end) {
    const Compiled& c = t_cache.compiled;
    const size_t len = std::strlen(text);
    if (from > len) return false;
    Matcher m(c, text, len);
    for (size_t s = from; s <= len; ++s) {
        if (c.anchored && s != from) break;
        const long e = m.at(s);
        if (e >= 0) {
            start = static_cast<int>(s);
            end = static_cast<int>(e) - 1;
            return true;
        }
        if (m.exhausted()) {
            t_exhausted = true;
            return false;
        }
    }
    return false;
}

/// 0, after telling a search that ran out of its budget apart from one that found nothing.
int no_match() {
    if (t_exhausted) errno = kRegExpStepsExhausted;
    return 0;
}

struct Match {
    int start, end;
};

/// Every match from the start: after each one the next search begins after its last character
/// (after an empty match, one character further, so every search moves on).
std::vector<Match> all_matches(const char* text, bool firstOnly) {
    std::vector<Match> out;
    t_exhausted = false;
    size_t from = 0;
    const size_t len = std::strlen(text);
    while (from <= len) {
        // Anchored patterns match only at the very start of the text.
        if (t_cache.compiled.anchored && from != 0) break;
        int s, e;
        if (!search(text, from, s, e)) {
            if (t_exhausted) out.clear();  // none of them: the matches past this one are not known
            break;
        }
        out.push_back({s, e});
        if (firstOnly) break;
        from = e >= s ? static_cast<size_t>(e) + 1 : static_cast<size_t>(s) + 1;
    }
    return out;
}

bool usable_first(const std::vector<Match>& m) { return !m.empty() && !(m[0].start == 0 && m[0].end < 0); }

}  // namespace

BASEKIT_API int RegExpMatch(const char* text, const char* pattern, int* start, int* end) {
    if (text == nullptr || pattern == nullptr) return 0;
    if (!prepare(pattern)) return 0;
    int s, e;
    t_exhausted = false;
    if (!search(text, 0, s, e)) return no_match();
    t_cache.start = s;
    t_cache.end = e;
    if (start != nullptr && end != nullptr) {
        *start = s;
        *end = e;
    }
    return 1;
}

BASEKIT_API int StrTrunc(char* text, const char* pattern, int flags) {
    if (text == nullptr || pattern == nullptr || !prepare(pattern)) return 0;
    const bool last = (flags & 4) != 0 && pattern[0] != '^';
    const auto m = all_matches(text, !last);
    if (!usable_first(m)) return no_match();
    const Match& x = last ? m.back() : m.front();
    text[(flags & 8) != 0 ? x.start : x.end + 1] = '\0';
    return 1;
}

BASEKIT_API int StrCut(char* text, const char* pattern, char** first, char** last, int flags) {
    if (first != nullptr) *first = nullptr;
    if (last != nullptr) *last = nullptr;
    if (text == nullptr || pattern == nullptr || !prepare(pattern)) return 0;
    const bool useLast = flags == 4 && pattern[0] != '^';
    const auto m = all_matches(text, !useLast);
    if (!usable_first(m)) return no_match();
    const Match& x = useLast ? m.back() : m.front();
    if (first != nullptr) *first = text + x.start;
    if (last != nullptr) *last = text + x.end;
    return 1;
}

BASEKIT_API char* ignoreCaseInERE(const char* pattern) {
    if (pattern == nullptr) return nullptr;
    const size_t len = std::strlen(pattern);
    auto* out = static_cast<char*>(Alloc2(4 * len + 1, "ignoreCaseInERE"));
    size_t o = 0;
    for (const char* p = pattern; *p != '\0';) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' && p[1] != '\0') {
            out[o++] = *p++;
            out[o++] = *p++;
        } else if (c == '[') {
            // A set is copied whole: "^" and a leading "]" belong to it.
            const char* q = p + 1;
            if (*q == '^') ++q;
            if (*q == ']') ++q;
            while (*q != '\0' && *q != ']') ++q;
            if (*q == ']') ++q;
            while (p < q) out[o++] = *p++;
        } else if (std::isalpha(c) && c < 128) {
            out[o++] = '[';
            out[o++] = static_cast<char>(c);
            out[o++] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
            out[o++] = ']';
            ++p;
        } else {
            out[o++] = *p++;
        }
    }
    out[o] = '\0';
    return out;
}

BASEKIT_API int StrSubs(void* dest, const char* pattern, const char* replacement, int size, int flags) {
    if (dest == nullptr || pattern == nullptr || size < 0) return 0;
    char* text = size > 0 ? static_cast<char*>(dest) : *static_cast<char**>(dest);
    if (text == nullptr) return 0;
    const char* repl = replacement != nullptr ? replacement : "";
    char* folded = (flags & 1) != 0 ? ignoreCaseInERE(pattern) : nullptr;
    const char* pat = folded != nullptr ? folded : pattern;
    if (!prepare(pat)) {
        _Free(folded);
        return 0;
    }
    const bool anchored = pat[0] == '^';
    const bool every = (flags & 0x10) != 0 && !anchored;
    const bool last = (flags & 4) != 0 && !anchored && !every;
    auto m = all_matches(text, !(every || last));
    _Free(folded);
    if (!usable_first(m)) return no_match();
    if (last) m = {m.back()};
    const std::string src = text;
    const size_t replLen = std::strlen(repl);
    const size_t room = size > 0 ? static_cast<size_t>(size) - 1 : src.size() * (replLen + 1) - 1;
    std::string out;
    auto add = [&](const char* p, size_t n) { out.append(p, std::min(n, room - std::min(room, out.size()))); };
    size_t prev = 0;
    for (const Match& x : m) {
        add(src.data() + prev, static_cast<size_t>(x.start) - prev);
        add(repl, replLen);
        prev = static_cast<size_t>(x.end + 1);
    }
    add(src.data() + prev, src.size() - prev);
    if (size > 0) {
        std::memcpy(text, out.c_str(), out.size() + 1);
    } else {
        _strfree(text);
        *static_cast<char**>(dest) = strsave(out.c_str());
    }
    return 1;
}

BASEKIT_API RegExpErrorHandler SetRegExpErrorHandler(RegExpErrorHandler handler) {
    const Handler previous = install(Handler{handler, nullptr});
    if (previous.plain != nullptr) return previous.plain;
    g_lentFormat = previous.format;
    return call_lent_format;
}

BASEKIT_API RegExpFormatErrorHandler SetRegExpErrorHandler(RegExpFormatErrorHandler handler) {
    const Handler previous = install(Handler{nullptr, handler});
    if (previous.plain == nullptr) return previous.format;
    g_lentPlain = previous.plain;
    return call_lent_plain;
}

BASEKIT_API RegExpErrorHandler SetRegExpErrorHandler(std::nullptr_t) {
    return SetRegExpErrorHandler(static_cast<RegExpErrorHandler>(nullptr));
}

}  // namespace basekit
