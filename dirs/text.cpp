// Texts of the folder comparison: escaping for JSON, XML and HTML, scores as
// text, and the glob matcher.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ranvique_dirs.h"

namespace ranvique {
namespace dirs {

namespace {

// Length of the valid UTF-8 sequence starting at p[i] (1 to 4), or 0 when
// the byte there does not start one (overlong forms and surrogates are invalid).
size_t utf8_length(const unsigned char *p, size_t i, size_t n)
{
    unsigned char c = p[i];
    if (c < 0x80) return 1;
    size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > n) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((p[i + k] & 0xC0) != 0x80) return 0;
    unsigned c1 = p[i + 1];
    if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
    if (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;
    return len;
}

// The code point of a valid sequence of `len` bytes.
unsigned long code_point(const unsigned char *p, size_t len)
{
    if (len == 1) return p[0];
    unsigned long v = p[0] & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) v = (v << 6) | (p[k] & 0x3F);
    return v;
}

const char k_replacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string json_string(const std::string &s, bool html_safe)
{
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    char buf[8];
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || (html_safe && (c == '<' || c == '>' || c == '&'))) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t len = utf8_length(p, i, n)) {
            unsigned long cp = code_point(p + i, len);
            if (html_safe && (cp == 0x2028 || cp == 0x2029)) {
                std::snprintf(buf, sizeof buf, "\\u%04lx", cp);
                out += buf;
            } else {
                out.append(s, i, len);
            }
            i += len;
        } else {
            std::snprintf(buf, sizeof buf, "\\udc%02x", c);
            out += buf;
            ++i;
        }
    }
    out += '"';
    return out;
}

namespace {

// Text that is valid UTF-8 whatever s holds: each ASCII byte goes through
// ascii(out, c), each longer valid sequence through other(out, sequence,
// code point), and each byte that starts none becomes U+FFFD.
template <class Ascii, class Other>
std::string utf8_text(const std::string &s, Ascii ascii, Other other)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const size_t len = utf8_length(p, i, n);
        if (len == 0) {
            out += k_replacement;
            ++i;
            continue;
        }
        if (len == 1)
            ascii(out, p[i]);
        else
            other(out, std::string_view(s).substr(i, len), code_point(p + i, len));
        i += len;
    }
    return out;
}

}  // namespace

std::string xml_text(const std::string &s)
{
    return utf8_text(
        s,
        [](std::string &out, unsigned char c) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);  // other controls: not allowed in XML 1.0
            }
        },
        [](std::string &out, std::string_view seq, unsigned long cp) {
            const bool allowed = !(cp >= 0x80 && cp <= 0x9F) && cp != 0xFFFE && cp != 0xFFFF;
            if (allowed) out += seq;
        });
}

std::string html_text(const std::string &s)
{
    return utf8_text(
        s,
        [](std::string &out, unsigned char c) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case 0: out += k_replacement; break;
            default: out += static_cast<char>(c);
            }
        },
        [](std::string &out, std::string_view seq, unsigned long) { out += seq; });
}

// ---- glob ----

namespace {

// Matches one bracket class starting at pattern[pi] == '['. Sets *next to the
// index after ']'. A '[' without its ']' is an ordinary character.
bool match_class(const std::string &pat, size_t pi, unsigned char c, bool *matched, size_t *next)
{
    size_t i = pi + 1;
    bool negate = false;
    if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < pat.size() && (first || pat[i] != ']')) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(pat[i]);
        if (lo == '\\' && i + 1 < pat.size()) lo = static_cast<unsigned char>(pat[++i]);
        unsigned char hi = lo;
        if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
            hi = static_cast<unsigned char>(pat[i + 2]);
            if (hi == '\\' && i + 3 < pat.size()) hi = static_cast<unsigned char>(pat[++i + 2]);
            i += 2;
        }
        if (c >= lo && c <= hi) found = true;
        ++i;
    }
    if (i >= pat.size()) return false;  // no closing ']'
    *matched = (found != negate) && c != '/';
    *next = i + 1;
    return true;
}

// One step of a pattern segment: a character, '?', a class (at its '[' in
// the pattern) or a run of stars.
struct glob_token {
    enum kind_t { literal, any_char, char_class, star } kind;
    char c = 0;
    size_t at = 0;
};

// A '/'-separated part of a pattern: "**" alone stands for any number of
// folders; any other part matches exactly one part of the path.
struct glob_segment {
    bool folders = false;
    std::vector<glob_token> tokens;
};

// The pattern cut into segments where a '/' stands: a class is read whole
// first (a '/' inside one separates nothing) and "\x" is the character x
// ("\/" separates too). A segment of exactly "**" counts as folders when an
// unescaped '/' or the pattern's end follows it; at the end it covers
// everything below, which in segments is any number of folders and then any
// one last part.
std::vector<glob_segment> glob_segments(const std::string &pat)
{
    std::vector<glob_segment> segs(1);
    size_t seg_start = 0;
    // Ends the last segment at pat[end] (a '/', the '\' of "\/", or the end).
    auto close = [&](size_t end, bool plain) {
        glob_segment &s = segs.back();
        if (end - seg_start == 2 && pat.compare(seg_start, 2, "**") == 0 && (plain || end == pat.size())) {
            s.folders = true;
            s.tokens.clear();
            if (end == pat.size()) segs.emplace_back().tokens.push_back({glob_token::star, 0, 0});
        }
    };
    for (size_t pi = 0; pi < pat.size();) {
        const char pc = pat[pi];
        if (pc == '*') {
            segs.back().tokens.push_back({glob_token::star, 0, pi});
            while (pi < pat.size() && pat[pi] == '*') ++pi;
            continue;
        }
        if (pc == '?') {
            segs.back().tokens.push_back({glob_token::any_char, 0, pi});
            ++pi;
            continue;
        }
        if (pc == '[') {
            bool matched = false;
            size_t next = 0;
            if (match_class(pat, pi, 0, &matched, &next)) {
                segs.back().tokens.push_back({glob_token::char_class, 0, pi});
                pi = next;
                continue;
            }
        }
        const size_t at = pi;
        if (pc == '\\' && pi + 1 < pat.size()) ++pi;
        const char c = pat[pi++];
        if (c == '/') {
            close(at, at + 1 == pi);
            segs.emplace_back();
            seg_start = pi;
            continue;
        }
        segs.back().tokens.push_back({glob_token::literal, c, at});
    }
    close(pat.size(), false);
    return segs;
}

// One pattern segment against one part of the path (which holds no '/'):
// on a mismatch only the last star takes one more character.
bool match_segment(const std::string &pat, const std::vector<glob_token> &tokens, std::string_view s)
{
    size_t ti = 0, si = 0, star_ti = std::string::npos, star_si = 0;
    while (si < s.size()) {
        if (ti < tokens.size() && tokens[ti].kind == glob_token::star) {
            star_ti = ++ti;
            star_si = si;
            continue;
        }
        if (ti < tokens.size()) {
            const glob_token &t = tokens[ti];
            const unsigned char c = static_cast<unsigned char>(s[si]);
            bool ok = false;
            if (t.kind == glob_token::literal) {
                ok = t.c == s[si];
            } else if (t.kind == glob_token::any_char) {
                ok = true;
            } else {
                size_t next = 0;
                match_class(pat, t.at, c, &ok, &next);
            }
            if (ok) {
                ++ti;
                ++si;
                continue;
            }
        }
        if (star_ti == std::string::npos) return false;
        ti = star_ti;
        si = ++star_si;
    }
    while (ti < tokens.size() && tokens[ti].kind == glob_token::star) ++ti;
    return ti == tokens.size();
}

// The segments against the path's parts: on a mismatch only the last "**"
// takes one more folder.
bool match_segments(const std::string &pat, const std::vector<glob_segment> &segs,
                    const std::vector<std::string_view> &parts)
{
    size_t gi = 0, pi = 0, star_gi = std::string::npos, star_pi = 0;
    while (pi < parts.size()) {
        if (gi < segs.size() && segs[gi].folders) {
            star_gi = ++gi;
            star_pi = pi;
            continue;
        }
        if (gi < segs.size() && match_segment(pat, segs[gi].tokens, parts[pi])) {
            ++gi;
            ++pi;
            continue;
        }
        if (star_gi == std::string::npos) return false;
        gi = star_gi;
        pi = ++star_pi;
    }
    while (gi < segs.size() && segs[gi].folders) ++gi;
    return gi == segs.size();
}

}  // namespace

bool glob_match(const std::string &pattern_text, const std::string &path)
{
    // A leading '/' anchors at the top folder, which a pattern with '/' is anyway.
    const std::string pattern = !pattern_text.empty() && pattern_text[0] == '/' ? pattern_text.substr(1) : pattern_text;
    std::string_view subject = path;
    if (pattern_text.find('/') == std::string::npos) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) subject.remove_prefix(slash + 1);
    }
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        const size_t slash = subject.find('/', from);
        parts.push_back(subject.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    return match_segments(pattern, glob_segments(pattern), parts);
}

}  // namespace dirs
}  // namespace ranvique
