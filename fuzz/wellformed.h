// Strict checkers of the report files' syntax, independent of the code that
// writes and reads them: JSON (RFC 8259, UTF-8 text) and XML 1.0 well-
// formedness for the documents the report writes (declaration, elements,
// attributes, character data and references; no DTD, comments or CDATA).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wellformed {

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0.
inline size_t utf8_at(const std::string &s, size_t i, uint32_t *cp)
{
    // Precondition i < s.size(): p[i] is read unchecked. Lead bytes C0, C1 and F5 to FF are
    // rejected outright, which excludes two-byte overlongs. For example, C3 A9 gives len 2 and v =
    // (0x03 << 6) | 0x29 = 0xE9.
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    const unsigned char c = p[i];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    size_t len;
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) len = 2, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, v = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is invalid.
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        v = v << 6 | (p[i + k] & 0x3F);
    }
    // Rejects overlong three- and four-byte forms and anything above U+10FFFF. The next line
    // rejects UTF-16 surrogates.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    *cp = v;
    return len;
}

// Steps one sequence at a time and fails on the first bad one. An empty string passes.
inline bool valid_utf8(const std::string &s)
{
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8_at(s, i, &cp);
        if (!len) return false;
        i += len;
    }
    return true;
}

// The position in a text being parsed, and the whitespace both formats skip.
class cursor {
protected:
    // Keeps only a reference, so the text must outlive the parser. Every parse starts at offset 0.
    explicit cursor(const std::string &text) : s_(text) {}
    const std::string &s_;
    size_t i_ = 0;

    // Bounds-checked, so it is false at the end of the text rather than reading past it.
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // JSON's four whitespace characters, which are also XML's S production.
    void ws()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
};

class json : cursor {
public:
    explicit json(const std::string &text) : cursor(text) {}

    // True when the whole text is one JSON value (whitespace around it).
    bool document()
    {
        // Checking UTF-8 up front lets string() accept every byte of 0x20 and above without
        // decoding it.
        if (!valid_utf8(s_)) return false;
        ws();
        if (!value(0)) return false;
        ws();
        return i_ == s_.size();
    }

private:
    // Advances while matching. A mismatch leaves i_ part-way, which is harmless because failure
    // ends the whole parse.
    bool literal(const char *word)
    {
        for (const char *w = word; *w; ++w, ++i_)
            if (!at(*w)) return false;
        return true;
    }
    bool digits()
    {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    // After a leading '0' no more digits are read. In "01" the number ends before '1', and the
    // caller then fails because '1' is not ',', ']', '}' or the end.
    bool number()
    {
        if (at('-')) ++i_;
        if (at('0')) ++i_;
        else if (!digits()) return false;
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }
    bool string()
    {
        if (!at('"')) return false;
        ++i_;
        while (i_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return false;
                const char e = s_[i_++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++i_)
                        if (i_ >= s_.size() || !isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
                } else if (!(e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                             e == 't')) {
                    return false;
                }
                continue;
            }
            ++i_;
        }
        // The closing quote was never found.
        return false;
    }
    // Nesting deeper than 64 levels fails, which bounds the recursion. Running out of text where a
    // value is expected also fails.
    bool value(int depth)
    {
        if (depth > 64 || i_ >= s_.size()) return false;
        switch (s_[i_]) {
        case '{': {
            ++i_;
            ws();
            if (at('}')) return ++i_, true;
            for (;;) {
                ws();
                // Keys must be strings. A trailing comma, as in {"a":1,}, fails here because
                // string() meets '}'.
                if (!string()) return false;
                ws();
                if (!at(':')) return false;
                ++i_;
                ws();
                if (!value(depth + 1)) return false;
                ws();
                if (at('}')) return ++i_, true;
                if (!at(',')) return false;
                ++i_;
            }
        }
        case '[': {
            ++i_;
            ws();
            if (at(']')) return ++i_, true;
            for (;;) {
                ws();
                if (!value(depth + 1)) return false;
                ws();
                if (at(']')) return ++i_, true;
                if (!at(',')) return false;
                ++i_;
            }
        }
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        // Anything else must parse as a number. digits() rejects any other character, so stray
        // text fails.
        default: return number();
        }
    }
};

// XML 1.0: a Char, a NameStartChar, a NameChar (ASCII names suffice here,
// with the non-ASCII ranges accepted as the standard does).
inline bool xml_char(uint32_t c)
{
    // The XML Char production: tab, LF and CR, but no other C0 controls, no surrogates, and not
    // U+FFFE or U+FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}
inline bool name_start(uint32_t c)
{
    // Every code point from 0xC0 up counts as a name start.
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}
inline bool name_char(uint32_t c) { return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

class xml : cursor {
public:
    explicit xml(const std::string &text) : cursor(text) {}

    // A first pass requires the whole text to be UTF-8 made only of Chars, before any markup is
    // read.
    bool document()
    {
        uint32_t cp;
        for (size_t i = 0; i < s_.size();) {
            const size_t len = utf8_at(s_, i, &cp);
            if (!len || !xml_char(cp)) return false;
            i += len;
        }
        const std::string decl = "<?xml ";
        // A declaration is recognised only at the very start. Everything up to the first "?>" is
        // skipped without being checked.
        if (s_.compare(0, decl.size(), decl) == 0) {
            const size_t end = s_.find("?>");
            if (end == std::string::npos) return false;
            i_ = end + 2;
        }
        ws();
        // open is the stack of unclosed element names. Once the root closes, any further '<'
        // fails, so there is only one root element.
        std::vector<std::string> open;
        bool root_done = false;
        while (i_ < s_.size()) {
            if (s_[i_] == '<') {
                if (root_done) return false;
                ++i_;
                if (at('/')) {
                    ++i_;
                    std::string n;
                    // An end tag must name the innermost open element. Stray or mismatched end
                    // tags fail.
                    if (!name(&n) || open.empty() || open.back() != n) return false;
                    open.pop_back();
                    ws();
                    if (!at('>')) return false;
                    ++i_;
                    if (open.empty()) root_done = true;
                    continue;
                }
                std::string n;
                if (!name(&n)) return false;
                std::vector<std::string> attrs;
                for (;;) {
                    // The position before skipping whitespace tells whether space separated the
                    // attributes. For example, <a b="1"c="2"> fails.
                    const size_t before = i_;
                    ws();
                    if (at('/') || at('>')) break;
                    if (i_ == before) return false;  // attributes need space between them
                    std::string a;
                    if (!name(&a)) return false;
                    // A repeated attribute name fails.
                    for (const std::string &seen : attrs)
                        if (seen == a) return false;
                    attrs.push_back(a);
                    ws();
                    if (!at('=')) return false;
                    ++i_;
                    ws();
                    if (!at('"') && !at('\'')) return false;
                    const char q = s_[i_++];
                    // text() stops at the matching quote, and the following ++i_ steps past it.
                    if (!text(q)) return false;
                    ++i_;
                }
                if (at('/')) {
                    ++i_;
                    if (!at('>')) return false;
                    ++i_;
                    if (open.empty()) root_done = true;
                } else {
                    // Here the current character is '>', since the loop above only breaks on '/'
                    // or '>'.
                    ++i_;
                    open.push_back(n);
                }
            } else {
                // Between the declaration and the root, or after the root, only whitespace may
                // appear.
                if (open.empty()) {
                    // Only whitespace outside the root element.
                    if (!(s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) return false;
                    ++i_;
                    continue;
                }
                // Character data runs up to the next '<', which the loop then handles as markup.
                if (!text('<')) return false;
            }
        }
        // The document needs a closed root and no elements left open. Empty or whitespace-only
        // text fails.
        return root_done && open.empty();
    }

private:
    // The first code point must be a NameStartChar and later ones NameChars. It stops at the first
    // that is not, or at invalid UTF-8, and fails if nothing was read.
    bool name(std::string *out)
    {
        uint32_t cp;
        const size_t start = i_;
        while (i_ < s_.size()) {
            const size_t len = utf8_at(s_, i_, &cp);
            if (!len || !(i_ == start ? name_start(cp) : name_char(cp))) break;
            i_ += len;
        }
        *out = s_.substr(start, i_ - start);
        return i_ > start;
    }
    // Character data or an attribute value up to `stop` (left unread):
    // no '<', and every '&' starts a known entity or a character reference
    // to a Char.
    bool text(char stop)
    {
        while (i_ < s_.size() && s_[i_] != stop) {
            if (s_[i_] == '<') return false;
            if (s_[i_] == '&') {
                const size_t semi = s_.find(';', i_);
                if (semi == std::string::npos) return false;
                const std::string ref = s_.substr(i_ + 1, semi - i_ - 1);
                // A character reference. "&#;" has ref "#" of size 1, so it falls to the
                // named-entity test and fails.
                if (ref.size() > 1 && ref[0] == '#') {
                    const bool hex = ref[1] == 'x';
                    const std::string digits = ref.substr(hex ? 2 : 1);
                    // At most seven digits, so v stays within 32 bits: 0xFFFFFFF at most. For
                    // example, &#x41; gives 65.
                    if (digits.empty() || digits.size() > 7) return false;
                    uint32_t v = 0;
                    for (char d : digits) {
                        if (hex ? !isxdigit(static_cast<unsigned char>(d)) : !isdigit(static_cast<unsigned char>(d)))
                            return false;
                        // (d | 0x20) lower-cases hex letters, so 'A' and 'a' both give 10.
                        v = v * (hex ? 16 : 10) +
                            static_cast<uint32_t>(isdigit(static_cast<unsigned char>(d)) ? d - '0' : (d | 0x20) - 'a' + 10);
                    }
                    if (!xml_char(v)) return false;
                } else if (!(ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos")) {
                    return false;
                }
                i_ = semi + 1;
                continue;
            }
            ++i_;
        }
        // An attribute value that reaches the end without its quote fails. Character data may
        // reach the end, and document() then fails on the elements left open.
        return stop == '<' || i_ < s_.size();
    }
};

}  // namespace wellformed
