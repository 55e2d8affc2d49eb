// The report folder: report.json, junit.xml, index.html and images/, written
// after a run or merged from the reports of several shards.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "dirs_internal.h"
#include "ranvique_dirs.h"

namespace fs = std::filesystem;

namespace ranvique {
namespace dirs {

namespace {

const char *const k_report_files[] = {"report.json", "junit.xml", "index.html", "images"};

std::string join(const std::string &root, const std::string &rel)
{
    if (!root.empty() && root.back() == '/') return root + rel;
    return root + "/" + rel;
}

std::string sys_error(int e) { return std::strerror(e); }

}  // namespace

std::string lower_extension(const std::string &name)
{
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = name.substr(dot);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string image_name(const std::string &path, const char *role, const std::string &extension)
{
    uint64_t h = 14695981039346656037ULL;  // FNV-1a over every byte of the path
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    std::string safe;
    for (char c : path) {
        if (safe.size() >= 80) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        safe += keep ? c : '_';
    }
    while (!safe.empty() && safe[0] == '.') safe[0] = '_';  // no hidden files, no "." or ".."
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return "images/" + safe + "-" + hex + "." + role + extension;
}

bool copy_file_whole(const std::string &from, const std::string &to, std::string *message)
{
    std::error_code ec;
    fs::path target(to);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            *message = "cannot create folder '" + target.parent_path().string() + "': " + ec.message();
            return false;
        }
    }
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) {
        *message = "cannot read '" + from + "': " + sys_error(errno);
        return false;
    }
    // A temporary name of our own beside the target, created exclusively.
    std::string temp;
    FILE *out = nullptr;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        char suffix[64];
#if !defined(_WIN32)
        std::snprintf(suffix, sizeof suffix, ".ranvique-%ld-%u.tmp", static_cast<long>(getpid()), counter++);
        temp = to + suffix;
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) out = fdopen(fd, "wb");
        if (fd < 0 && errno != EEXIST) break;
#else
        std::snprintf(suffix, sizeof suffix, ".ranvique-%u.tmp", counter++);
        temp = to + suffix;
        if (!fs::exists(fs::path(temp))) out = std::fopen(temp.c_str(), "wb");
#endif
    }
    if (!out) {
        *message = "cannot write beside '" + to + "': " + sys_error(errno);
        std::fclose(in);
        return false;
    }
    char buf[1 << 16];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n) ok = false;
    if (std::ferror(in)) {
        *message = "cannot read '" + from + "'";
        ok = false;
    } else if (!ok) {
        *message = "cannot write '" + temp + "'";
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && ok) {
        *message = "cannot write '" + temp + "'";
        ok = false;
    }
    if (ok) {
        fs::rename(fs::path(temp), target, ec);
        if (ec) {
            *message = "cannot replace '" + to + "': " + ec.message();
            ok = false;
        }
    }
    if (!ok) std::remove(temp.c_str());
    return ok;
}

bool prepare_report_folder(const std::string &out, std::string *message)
{
    std::error_code ec;
    fs::path dir(out);
    fs::file_status st = fs::symlink_status(dir, ec);
    if (!fs::exists(st)) {
        fs::create_directories(dir, ec);
        if (ec) {
            *message = "cannot create the report folder '" + out + "': " + ec.message();
            return false;
        }
    } else {
        if (!fs::is_directory(fs::status(dir, ec))) {
            *message = "the report folder '" + out + "' is not a folder";
            return false;
        }
        std::vector<fs::path> old;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (std::none_of(std::begin(k_report_files), std::end(k_report_files),
                             [&](const char *f) { return name == f; })) {
                *message = "the report folder '" + out + "' holds other files ('" + name +
                           "'); give an empty or new folder, or one with an earlier report";
                return false;
            }
            old.push_back(it->path());
        }
        if (ec) {
            *message = "cannot read the report folder '" + out + "': " + ec.message();
            return false;
        }
        for (const fs::path &p : old) {
            fs::remove_all(p, ec);
            if (ec) {
                *message = "cannot remove the earlier report's '" + p.string() + "': " + ec.message();
                return false;
            }
        }
    }
    fs::create_directory(dir / "images", ec);
    if (ec) {
        *message = "cannot create '" + (dir / "images").string() + "': " + ec.message();
        return false;
    }
    return true;
}

bool copy_item_images(const std::string &out, item &it, bool all, std::string *message)
{
    bool base = false, act = false;
    switch (it.state) {
    case status::changed: base = act = true; break;
    case status::added: act = true; break;
    case status::deleted: base = true; break;
    case status::passed: base = act = all; break;
    case status::error: break;
    }
    if (base) {
        std::string name = image_name(it.path, "baseline", lower_extension(it.path));
        if (!copy_file_whole(it.baseline, join(out, name), message)) return false;
        it.baseline_image = name;
    }
    if (act) {
        std::string name = image_name(it.path, "actual", lower_extension(it.path));
        if (!copy_file_whole(it.actual, join(out, name), message)) return false;
        it.actual_image = name;
    }
    return true;
}

// ---- JSON texts ----

namespace {

std::string pixel_fields(const item &it, bool exact, bool html_safe = false)
{
    std::string s;
    if (!it.compared) return s;
    if (it.size_mismatch.empty()) {
        char sim[64];
        if (exact)
            std::snprintf(sim, sizeof sim, "%s", format_score(it.similarity).c_str());
        else
            std::snprintf(sim, sizeof sim, "%.2f", static_cast<double>(it.similarity));
        s += std::string(",\"identical\":") + (it.identical ? "true" : "false");
        s += std::string(",\"similarity\":") + sim;
        s += ",\"different_pixels\":" + std::to_string(it.different_pixels);
        s += ",\"total_pixels\":" + std::to_string(it.total_pixels);
        s += ",\"ignored_pixels\":" + std::to_string(it.ignored_pixels);
    }
    if (it.has_perceptual) s += ",\"perceptual\":" + format_score(it.perceptual);
    if (!it.size_mismatch.empty()) s += ",\"size_mismatch\":" + json_string(it.size_mismatch, html_safe);
    return s;
}

}  // namespace

std::string report_item_json(const item &it, bool html_safe)
{
    std::string s = "{\"path\":" + json_string(it.path, html_safe) + ",\"status\":\"" + status_name(it.state) + "\"";
    if (it.allowed) s += ",\"allowed\":true";
    s += pixel_fields(it, true, html_safe);
    if (!it.reason.empty()) s += ",\"reason\":" + json_string(it.reason, html_safe);
    if (!it.diff.empty()) s += ",\"diff\":" + json_string(it.diff, html_safe);
    if (!it.baseline_image.empty()) s += ",\"baseline_image\":" + json_string(it.baseline_image, html_safe);
    if (!it.actual_image.empty()) s += ",\"actual_image\":" + json_string(it.actual_image, html_safe);
    if (!it.error.empty()) s += ",\"error\":" + json_string(it.error, html_safe);
    return s + "}";
}

std::string summary_json(const summary &c)
{
    return "{\"passed\": " + std::to_string(c.passed) + ", \"changed\": " + std::to_string(c.changed) +
           ", \"new\": " + std::to_string(c.added) + ", \"deleted\": " + std::to_string(c.deleted) +
           ", \"error\": " + std::to_string(c.errors) + "}";
}

namespace {

std::string report_json(const report &r)
{
    std::string s = "{\"version\": 1,\n \"baseline\": " + json_string(r.baseline) + ",\n \"actual\": " +
                    json_string(r.actual) + ",\n \"summary\": " + summary_json(r.counts) + ",\n \"items\": [";
    for (size_t i = 0; i < r.items.size(); ++i) s += (i ? ",\n  " : "\n  ") + report_item_json(r.items[i], false);
    s += r.items.empty() ? "]}\n" : "\n ]}\n";
    return s;
}

// ---- JUnit ----

std::string numbers_text(const item &it)
{
    if (!it.compared) return "";
    if (!it.size_mismatch.empty()) return it.size_mismatch;
    char buf[256];
    std::snprintf(buf, sizeof buf, "similarity %s, %llu of %llu pixels differ, %llu ignored",
                  format_score(it.similarity).c_str(), static_cast<unsigned long long>(it.different_pixels),
                  static_cast<unsigned long long>(it.total_pixels),
                  static_cast<unsigned long long>(it.ignored_pixels));
    std::string s = buf;
    if (it.has_perceptual) s += ", perceptual " + format_score(it.perceptual);
    return s;
}

std::string junit_xml(const report &r)
{
    uint64_t failures = 0, errors = 0;
    for (const item &it : r.items) {
        if (it.state == status::error) ++errors;
        if (it.state == status::changed || ((it.state == status::added || it.state == status::deleted) && !it.allowed))
            ++failures;
    }
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<testsuite name=\"ranvique dirs\" tests=\"" + std::to_string(r.items.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"0\">\n";
    s += "  <properties>\n    <property name=\"baseline\" value=\"" + xml_text(r.baseline) +
         "\"/>\n    <property name=\"actual\" value=\"" + xml_text(r.actual) + "\"/>\n  </properties>\n";
    for (const item &it : r.items) {
        s += "  <testcase classname=\"ranvique.dirs\" name=\"" + xml_text(it.path) + "\"";
        std::string kind, message, body;
        switch (it.state) {
        case status::changed:
            kind = "failure";
            message = "changed: " + it.reason;
            body = numbers_text(it);
            break;
        case status::added:
            if (!it.allowed) {
                kind = "failure";
                message = "new: only in the actual folder";
                body = join(r.actual, it.path);
            }
            break;
        case status::deleted:
            if (!it.allowed) {
                kind = "failure";
                message = "deleted: only in the baseline folder";
                body = join(r.baseline, it.path);
            }
            break;
        case status::error:
            kind = "error";
            message = it.error;
            body = it.error;
            break;
        case status::passed:
            break;
        }
        if (kind.empty()) {
            std::string note = it.state == status::passed ? numbers_text(it) : std::string(status_name(it.state)) + " (allowed)";
            if (note.empty()) {
                s += "/>\n";
            } else {
                s += ">\n    <system-out>" + xml_text(note) + "</system-out>\n  </testcase>\n";
            }
            continue;
        }
        s += ">\n    <" + kind + " type=\"" + status_name(it.state) + "\" message=\"" + xml_text(message) + "\">" +
             xml_text(body) + "</" + kind + ">\n  </testcase>\n";
    }
    s += "</testsuite>\n";
    return s;
}

bool write_text(const std::string &path, const std::string &text, std::string *message)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *message = "cannot write '" + path + "': " + sys_error(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0) ok = false;
    if (!ok) *message = "cannot write '" + path + "'";
    return ok;
}

}  // namespace

std::string json_line(const item &it)
{
    std::string s = "{\"path\":" + json_string(it.path) + ",\"status\":\"" + status_name(it.state) + "\"";
    if (it.allowed) s += ",\"allowed\":true";
    s += ",\"baseline\":" + json_string(it.baseline) + ",\"actual\":" + json_string(it.actual);
    s += pixel_fields(it, false);
    if (!it.reason.empty()) s += ",\"reason\":" + json_string(it.reason);
    if (!it.diff.empty()) s += ",\"diff\":" + json_string(it.diff);
    if (!it.error.empty()) s += ",\"error\":" + json_string(it.error);
    return s + "}";
}

std::string summary_text(const summary &c)
{
    return std::to_string(c.total()) + (c.total() == 1 ? " path: " : " paths: ") + std::to_string(c.passed) +
           " passed, " + std::to_string(c.changed) + " changed, " + std::to_string(c.added) + " new, " +
           std::to_string(c.deleted) + " deleted, " + std::to_string(c.errors) + (c.errors == 1 ? " error" : " errors");
}

bool write_report_files(const std::string &out, const report &r, std::string *message)
{
    try {
        return write_text(join(out, "report.json"), report_json(r), message) &&
               write_text(join(out, "junit.xml"), junit_xml(r), message) &&
               write_text(join(out, "index.html"), report_page(r), message);
    } catch (const std::exception &e) {
        *message = std::string("cannot write the report: ") + e.what();
        return false;
    }
}

// ---- reading report.json back ----

namespace {

struct jvalue {
    enum kind { null_v, bool_v, number_v, string_v, array_v, object_v } type = null_v;
    bool flag = false;
    std::string text;  // string (its bytes) or number (its text)
    std::vector<jvalue> elements;
    std::vector<std::pair<std::string, jvalue>> members;

    const jvalue *get(const char *key) const
    {
        for (const auto &m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

struct jparser {
    const std::string &s;
    size_t i = 0;
    std::string error;
    int depth = 0;

    explicit jparser(const std::string &text) : s(text) {}

    void skip()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool fail(const char *what)
    {
        if (error.empty()) error = std::string(what) + " at byte " + std::to_string(i);
        return false;
    }
    static void put_utf8(std::string &out, unsigned long cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned long *v)
    {
        if (i + 4 > s.size()) return fail("short \\u escape");
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return fail("bad \\u escape");
            *v = *v * 16 + static_cast<unsigned long>(d);
        }
        return true;
    }
    bool string(std::string &out)
    {
        ++i;  // opening quote
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
                out += c;
                continue;
            }
            if (i >= s.size()) break;
            char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned long cp = 0;
                if (!hex4(&cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                    size_t at = i;
                    i += 2;
                    unsigned long lo = 0;
                    if (!hex4(&lo)) return false;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        put_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                        break;
                    }
                    i = at;
                }
                if (cp >= 0xDC80 && cp <= 0xDCFF)
                    out += static_cast<char>(cp - 0xDC00);  // a byte that was not UTF-8
                else if (cp >= 0xD800 && cp <= 0xDFFF)
                    out += "\xEF\xBF\xBD";
                else
                    put_utf8(out, cp);
                break;
            }
            default: return fail("bad escape");
            }
        }
        if (i >= s.size()) return fail("unterminated string");
        ++i;
        return true;
    }
    bool value(jvalue &v)
    {
        if (++depth > 64) return fail("nested too deeply");
        skip();
        if (i >= s.size()) return fail("unexpected end");
        char c = s[i];
        bool ok = true;
        if (c == '{') {
            v.type = jvalue::object_v;
            ++i;
            skip();
            if (i < s.size() && s[i] == '}') {
                ++i;
            } else {
                for (;;) {
                    skip();
                    if (i >= s.size() || s[i] != '"') return fail("expected a key");
                    std::string key;
                    if (!string(key)) return false;
                    skip();
                    if (i >= s.size() || s[i] != ':') return fail("expected ':'");
                    ++i;
                    jvalue member;
                    if (!value(member)) return false;
                    v.members.emplace_back(std::move(key), std::move(member));
                    skip();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == '}') {
                        ++i;
                        break;
                    }
                    return fail("expected ',' or '}'");
                }
            }
        } else if (c == '[') {
            v.type = jvalue::array_v;
            ++i;
            skip();
            if (i < s.size() && s[i] == ']') {
                ++i;
            } else {
                for (;;) {
                    jvalue element;
                    if (!value(element)) return false;
                    v.elements.push_back(std::move(element));
                    skip();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == ']') {
                        ++i;
                        break;
                    }
                    return fail("expected ',' or ']'");
                }
            }
        } else if (c == '"') {
            v.type = jvalue::string_v;
            ok = string(v.text);
        } else if (s.compare(i, 4, "true") == 0 || s.compare(i, 5, "false") == 0) {
            v.type = jvalue::bool_v;
            v.flag = s[i] == 't';
            i += v.flag ? 4 : 5;
        } else if (s.compare(i, 4, "null") == 0) {
            i += 4;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = jvalue::number_v;
            size_t start = i;
            while (i < s.size() && (std::strchr("+-.eE", s[i]) || (s[i] >= '0' && s[i] <= '9'))) ++i;
            v.text = s.substr(start, i - start);
        } else {
            return fail("unexpected character");
        }
        --depth;
        return ok;
    }
};

std::string str_of(const jvalue *v) { return v && v->type == jvalue::string_v ? v->text : std::string(); }

bool item_of(const jvalue &v, const std::string &baseline, const std::string &actual, item *it, std::string *why)
{
    if (v.type != jvalue::object_v) return *why = "an item is not an object", false;
    const jvalue *path = v.get("path"), *st = v.get("status");
    if (!path || path->type != jvalue::string_v || !st || st->type != jvalue::string_v)
        return *why = "an item without path or status", false;
    it->path = path->text;
    const std::string &name = st->text;
    if (name == "passed") it->state = status::passed;
    else if (name == "changed") it->state = status::changed;
    else if (name == "new") it->state = status::added;
    else if (name == "deleted") it->state = status::deleted;
    else if (name == "error") it->state = status::error;
    else return *why = "unknown status '" + name + "'", false;
    const std::string key = it->path == "/" ? std::string() : it->path;
    it->baseline = key.empty() ? baseline : join(baseline, key);
    it->actual = key.empty() ? actual : join(actual, key);
    if (const jvalue *a = v.get("allowed")) it->allowed = a->type == jvalue::bool_v && a->flag;
    const jvalue *identical = v.get("identical"), *sim = v.get("similarity"), *perc = v.get("perceptual");
    it->size_mismatch = str_of(v.get("size_mismatch"));
    it->compared = identical != nullptr || !it->size_mismatch.empty();
    if (identical) it->identical = identical->type == jvalue::bool_v && identical->flag;
    if (sim) it->similarity = std::strtof(sim->text.c_str(), nullptr);
    auto count = [&](const char *k) {
        const jvalue *c = v.get(k);
        return c ? static_cast<uint64_t>(std::strtoull(c->text.c_str(), nullptr, 10)) : 0;
    };
    it->different_pixels = count("different_pixels");
    it->total_pixels = count("total_pixels");
    it->ignored_pixels = count("ignored_pixels");
    if (perc && perc->type == jvalue::number_v) {
        it->has_perceptual = true;
        it->perceptual = std::strtof(perc->text.c_str(), nullptr);
    }
    it->reason = str_of(v.get("reason"));
    it->error = str_of(v.get("error"));
    it->diff = str_of(v.get("diff"));
    it->baseline_image = str_of(v.get("baseline_image"));
    it->actual_image = str_of(v.get("actual_image"));
    for (const std::string *f : {&it->diff, &it->baseline_image, &it->actual_image}) {
        // Only names this code writes: images/<safe name>, nothing that climbs out.
        if (f->empty()) continue;
        const std::string name = f->size() > 7 ? f->substr(7) : std::string();
        if (f->compare(0, 7, "images/") != 0 || name.empty() || name == "." || name == ".." ||
            name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
            return *why = "an image name outside images/: '" + *f + "'", false;
    }
    return true;
}

}  // namespace

bool read_report(const std::string &folder, report *r, std::string *message)
{
    const std::string path = join(folder, "report.json");
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *message = "cannot read '" + path + "': " + sys_error(errno);
        return false;
    }
    std::string text;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        *message = "cannot read '" + path + "'";
        return false;
    }
    jparser p(text);
    jvalue root;
    if (!p.value(root)) {
        *message = "'" + path + "' is not valid JSON: " + p.error;
        return false;
    }
    const jvalue *version = root.get("version"), *items = root.get("items");
    if (root.type != jvalue::object_v || !version || version->text != "1" || !items ||
        items->type != jvalue::array_v) {
        *message = "'" + path + "' is not a version 1 report";
        return false;
    }
    r->baseline = str_of(root.get("baseline"));
    r->actual = str_of(root.get("actual"));
    r->items.clear();
    for (const jvalue &v : items->elements) {
        item it;
        std::string why;
        if (!item_of(v, r->baseline, r->actual, &it, &why)) {
            *message = "'" + path + "': " + why;
            return false;
        }
        r->items.push_back(std::move(it));
    }
    r->counts = count_items(r->items);
    return true;
}

result merge_reports(const std::string &out, const std::vector<std::string> &inputs)
{
    result res;
    try {
        if (inputs.empty()) {
            res.message = "no reports to merge";
            return res;
        }
        report merged;
        std::map<std::string, std::string> seen;  // path -> input folder
        std::vector<std::pair<item, std::string>> items;
        for (size_t k = 0; k < inputs.size(); ++k) {
            report r;
            if (!read_report(inputs[k], &r, &res.message)) return res;
            if (k == 0) {
                merged.baseline = r.baseline;
                merged.actual = r.actual;
            } else if (r.baseline != merged.baseline || r.actual != merged.actual) {
                res.message = "'" + inputs[k] + "' compares other folders than '" + inputs[0] + "'";
                return res;
            }
            for (item &it : r.items) {
                auto ins = seen.emplace(it.path, inputs[k]);
                if (!ins.second) {
                    res.message = "the path '" + it.path + "' is in both '" + ins.first->second + "' and '" +
                                  inputs[k] + "'";
                    return res;
                }
                items.emplace_back(std::move(it), inputs[k]);
            }
        }
        for (const std::string &in : inputs) {
            std::error_code ec;
            if (fs::exists(fs::path(out), ec) && fs::equivalent(fs::path(out), fs::path(in), ec)) {
                res.message = "the merged report '" + out + "' would overwrite its input '" + in + "'";
                return res;
            }
        }
        std::sort(items.begin(), items.end(),
                  [](const std::pair<item, std::string> &a, const std::pair<item, std::string> &b) {
                      return a.first.path < b.first.path;
                  });
        if (!prepare_report_folder(out, &res.message)) return res;
        for (auto &entry : items) {
            item &it = entry.first;
            for (const std::string *name : {&it.diff, &it.baseline_image, &it.actual_image}) {
                if (name->empty()) continue;
                if (!copy_file_whole(join(entry.second, *name), join(out, *name), &res.message)) return res;
            }
            merged.items.push_back(std::move(it));
        }
        merged.counts = count_items(merged.items);
        if (!write_report_files(out, merged, &res.message)) return res;
        res.items = std::move(merged.items);
        res.counts = merged.counts;
        res.code = outcome_of(res.items);
        return res;
    } catch (const std::exception &e) {
        result failed;
        failed.message = std::string("merging the reports failed: ") + e.what();
        return failed;
    }
}

}  // namespace dirs
}  // namespace ranvique
