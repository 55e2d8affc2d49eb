// The report folder: report.json, junit.xml, index.html and images/, written
// after a run or merged from the reports of several shards.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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
#else
#include <io.h>
#endif

#include <nlohmann/json.hpp>

#include "dirs_internal.h"
#include "ranvique_dirs.h"

namespace fs = std::filesystem;

namespace ranvique {
namespace dirs {

namespace {

// Writes a report folder after a run, reads its report.json back, and merges the reports of
// several shards into one. prepare_report_folder creates the folder, or clears one that holds only
// an earlier report's entries. copy_item_images then copies each item's images into images/ under
// names from image_name, and write_report_files writes report.json, junit.xml and index.html.
// read_report parses report.json back. It first rewrites the writer's byte escapes so the parser
// accepts them, restores the bytes in every string, and checks each member's type. merge_reports
// reads the inputs, checks that they compare the same folders and form a complete set, copies
// their images and writes one sorted report under a new run id.
const char *const k_report_files[] = {"report.json", "junit.xml", "index.html", "images"};

std::string sys_error(int e) { return std::strerror(e); }

}  // namespace

// Builds "images/<safe>-<hash>.<role><extension>". The safe part keeps at most 80 characters of
// the path, with any character other than a letter, digit, '.', '-' or '_' turned into '_'. The
// 64-bit hash covers the whole path, so two paths with the same safe form still get different
// names. For example, "a/b c.png" with role "actual" and extension ".png" gives
// "images/a_b_c.png-<16 hex digits>.actual.png".
std::string image_name(const std::string &path, const char *role, const std::string &extension)
{
    uint64_t h = 14695981039346656037ULL;  // FNV-1a over every byte of the path
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    std::string safe;
    for (char c : path) {
        // The cut at 80 characters keeps names short; paths that share their first 80 safe
        // characters still differ in the hash, which is taken over every byte.
        if (safe.size() >= 80) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        safe += keep ? c : '_';
    }
    while (!safe.empty() && safe[0] == '.') safe[0] = '_';  // no hidden files, no "." or ".."
    char hex[24];
    // Zero-padded to exactly 16 lowercase hex digits; the buffer holds 16 digits and the
    // terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return "images/" + safe + "-" + hex + "." + role + extension;
}

// Reads the whole file in 64 KiB chunks. *bytes is assigned only on success, so on failure the
// caller's string is left as it was and *message names the path, with the system's reason when one
// is known.
bool read_file_whole(const std::string &path, std::string *bytes, std::string *message)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        *message = "cannot read '" + path + "': " + sys_error(errno);
        return false;
    }
    std::string data;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
    // errno is taken before fclose, which may change it; a read error with errno 0 gives a message
    // without a reason.
    const int reason = std::ferror(in) ? errno : 0;
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        *message = "cannot read '" + path + "'" + (reason ? ": " + sys_error(reason) : std::string());
        return false;
    }
    *bytes = std::move(data);
    return true;
}

// Creates any missing parent folders, writes the data to a new temporary file beside `to`, then
// renames that file over `to`. On any failure the temporary is removed and `to` is left as it was,
// with *message saying which step failed.
bool write_file_whole(const std::string &to, const void *data, size_t size, std::string *message)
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
    // A temporary name of our own beside the target, created exclusively.
    std::string temp;
    FILE *out = nullptr;
    // Static and atomic, so each call and each thread in the process tries a different name; on
    // POSIX the process id keeps different processes apart.
    static std::atomic<unsigned> counter{0};
    // At most 100 names are tried. On POSIX the loop goes on only while open fails because the
    // name is taken.
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        char suffix[64];
#if !defined(_WIN32)
        std::snprintf(suffix, sizeof suffix, ".ranvique-%ld-%u.tmp", static_cast<long>(getpid()), counter++);
        temp = to + suffix;
        // O_EXCL makes open fail instead of reusing an existing file, so no file already there is
        // overwritten or shared.
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            out = fdopen(fd, "wb");
            // The descriptor is closed and the empty temporary removed. errno is restored so that
            // the message below gives fdopen's reason, not close's.
            if (!out) {
                const int e = errno;
                close(fd);
                std::remove(temp.c_str());
                errno = e;
                break;
            }
        }
        // Any failure other than EEXIST ends the attempts, and errno keeps its reason for the
        // message.
        if (fd < 0 && errno != EEXIST) break;
#else
        std::snprintf(suffix, sizeof suffix, ".ranvique-%u.tmp", counter++);
        temp = to + suffix;
        // Here a name is taken only when no file of that name exists at the check.
        if (!fs::exists(fs::path(temp))) out = std::fopen(temp.c_str(), "wb");
#endif
    }
    // Reached after 100 taken names or a failure to open; errno holds the last reason.
    if (!out) {
        *message = "cannot write beside '" + to + "': " + sys_error(errno);
        return false;
    }
    // Every step checked: the bytes, the buffer's flush, the system's copy
    // on disk, the close. Only then does the temporary take the target's name.
    int reason = 0;
    // An empty write skips fwrite and counts as done.
    bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
    if (!ok) reason = errno;
    if (ok && std::fflush(out) != 0) ok = false, reason = errno;
#if !defined(_WIN32)
    // EINVAL and ENOTSUP are not treated as failures, so a write still succeeds on a file system
    // that cannot sync this file.
    if (ok && fsync(fileno(out)) != 0 && errno != EINVAL && errno != ENOTSUP) ok = false, reason = errno;
#else
    if (ok && _commit(_fileno(out)) != 0) ok = false, reason = errno;
#endif
    // fclose is always called, so the stream is released even after an earlier failure. Its error
    // counts only when nothing failed before, which keeps the first reason.
    if (std::fclose(out) != 0 && ok) ok = false, reason = errno;
    if (!ok) {
        *message = "cannot write '" + temp + "'" + (reason ? ": " + sys_error(reason) : std::string());
    } else {
        // rename replaces an existing target.
        fs::rename(fs::path(temp), target, ec);
        if (ec) {
            *message = "cannot replace '" + to + "': " + ec.message();
            ok = false;
        }
    }
    // Whatever failed, no temporary file is left beside the target.
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// The whole source is held in memory and written through write_file_whole. The digest comes from
// the same bytes and is set only after the write succeeded, so a failed copy leaves *digest
// unchanged.
bool copy_file_whole(const std::string &from, const std::string &to, std::string *message, file_digest *digest)
{
    std::string bytes;
    if (!read_file_whole(from, &bytes, message)) return false;
    if (!write_file_whole(to, bytes.data(), bytes.size(), message)) return false;
    if (digest) *digest = digest_bytes(bytes.data(), bytes.size());
    return true;
}

// Creates `out` when it is absent. When it exists, it must be a folder whose entries are all named
// in k_report_files; those entries are removed. images/ is then created. Every name is checked
// before anything is removed, so a folder holding other files is refused untouched.
bool prepare_report_folder(const std::string &out, std::string *message)
{
    std::error_code ec;
    fs::path dir(out);
    // symlink_status makes a dangling link count as existing; fs::status below then follows it,
    // finds no folder and refuses it. A link to a folder is accepted.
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
        // The entries are collected first and removed later, so a stray name found late in the
        // listing stops the call before anything is deleted.
        std::vector<fs::path> old;
        fs::directory_iterator it(dir, ec);
        // increment(ec) instead of ++, so a listing error ends the loop and is reported below
        // instead of being thrown.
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
    // After the creating or clearing above, images/ never exists at this point, and its parent is
    // always there.
    fs::create_directory(dir / "images", ec);
    if (ec) {
        *message = "cannot create '" + (dir / "images").string() + "': " + ec.message();
        return false;
    }
    return true;
}

// Picks the sides by state: changed copies both, added only actual, deleted only baseline, passed
// both only when `all`, error none. Each copy's name relative to `out` is stored in baseline_image
// or actual_image for the report. The first failed copy ends the call.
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
    // A file on one side only was not compared: its digest comes from this
    // copy, the one time it is read.
    if (base) {
        std::string name = image_name(it.path, "baseline", lower_extension(it.path));
        // For every other state null is passed, so a digest set elsewhere is not overwritten.
        file_digest *digest = it.state == status::deleted ? &it.baseline_digest : nullptr;
        if (!copy_file_whole(it.baseline, join_path(out, name), message, digest)) return false;
        it.baseline_image = name;
    }
    if (act) {
        std::string name = image_name(it.path, "actual", lower_extension(it.path));
        file_digest *digest = it.state == status::added ? &it.actual_digest : nullptr;
        if (!copy_file_whole(it.actual, join_path(out, name), message, digest)) return false;
        it.actual_image = name;
    }
    return true;
}

// ---- JSON texts ----

namespace {

// What an item's JSON holds beyond path, status and the numbers: the output
// line of `ranvique dirs` names both files and rounds the similarity to two
// decimals; report.json and the page name the report's images and keep the
// similarity exact.
enum class item_style { line, report, page };

// Builds one item's JSON by concatenation, in a fixed key order. Optional members are written only
// when set, which is why item_of treats each one as absent by default. For example, a passed item
// that was never compared gives just {"path":...,"status":...}.
std::string item_json(const item &it, item_style style)
{
    // `report` is true for both report.json and the page; only the page passes html_safe to
    // json_string.
    const bool report = style != item_style::line, html_safe = style == item_style::page;
    auto text = [&](const char *key, const std::string &value) {
        return std::string(",\"") + key + "\":" + json_string(value, html_safe);
    };
    std::string s = "{\"path\":" + json_string(it.path, html_safe) + ",\"status\":\"" + status_name(it.state) + "\"";
    if (it.allowed) s += ",\"allowed\":true";
    if (!report) s += text("baseline", it.baseline) + text("actual", it.actual);
    // Items not compared get no numbers. When the sizes differ, the pixel numbers are left out and
    // size_mismatch is written instead; item_of infers "compared" from "identical" or from
    // size_mismatch.
    if (it.compared) {
        if (it.size_mismatch.empty()) {
            char sim[64];
            if (report)
                std::snprintf(sim, sizeof sim, "%s", format_score(it.similarity).c_str());
            else
                std::snprintf(sim, sizeof sim, "%.2f", static_cast<double>(it.similarity));
            s += std::string(",\"identical\":") + (it.identical ? "true" : "false");
            s += std::string(",\"similarity\":") + sim;
            s += ",\"different_pixels\":" + std::to_string(it.different_pixels);
            s += ",\"total_pixels\":" + std::to_string(it.total_pixels);
            s += ",\"ignored_pixels\":" + std::to_string(it.ignored_pixels);
            s += noise_json(it.noise);
        }
        if (it.has_perceptual) s += ",\"perceptual\":" + format_score(it.perceptual);
        if (!it.size_mismatch.empty()) s += text("size_mismatch", it.size_mismatch);
        if (!it.decoded) s += ",\"decoded\":false";
    }
    if (!it.reason.empty()) s += text("reason", it.reason);
    if (!it.diff.empty()) s += text("diff", it.diff);
    if (report && !it.baseline_image.empty()) s += text("baseline_image", it.baseline_image);
    if (report && !it.actual_image.empty()) s += text("actual_image", it.actual_image);
    if (!it.error.empty()) s += text("error", it.error);
    // Only report.json carries the digests; the line and the page never do.
    if (style == item_style::report) {
        // The files as compared (or copied), for approve's check that they are unchanged.
        auto digest = [&](const char *side, const file_digest &d) {
            // An unknown digest writes neither key, which is the "neither" case get_digest
            // accepts. A known one with size 1234 and hash 0x1f gives
            // ,"baseline_size":1234,"baseline_hash":"000000000000001f".
            if (!d.known) return;
            char hex[24];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.hash));
            s += std::string(",\"") + side + "_size\":" + std::to_string(d.size) + ",\"" + side + "_hash\":\"" + hex +
                 "\"";
        };
        digest("baseline", it.baseline_digest);
        digest("actual", it.actual_digest);
    }
    return s + "}";
}

}  // namespace

std::string json_line(const item &it) { return item_json(it, item_style::line); }

std::string report_item_json(const item &it, bool html_safe)
{
    return item_json(it, html_safe ? item_style::page : item_style::report);
}

// The added count is spelled "new" and the error count "errors". read_report never reads this
// summary back.
std::string summary_json(const summary &c)
{
    return "{\"passed\": " + std::to_string(c.passed) + ", \"changed\": " + std::to_string(c.changed) +
           ", \"new\": " + std::to_string(c.added) + ", \"deleted\": " + std::to_string(c.deleted) +
           ", \"errors\": " + std::to_string(c.errors) + "}";
}

namespace {

// Still version 2 with the files' sizes and hashes: they are members added
// to items, which every reader of version 2 passes over, so earlier releases
// still read and merge these reports. approve tells a report without them by
// their absence, whatever its version.
std::string report_json(const report &r)
{
    // Builds report.json with one top-level member per line. Optional members come after baseline
    // and actual and are left out when empty or zero.
    std::string s = "{\"version\": 2,\n \"baseline\": " + json_string(r.baseline) + ",\n \"actual\": " +
                    json_string(r.actual);
    // Added to version 2: where the folders really are, and the run's identity.
    if (!r.baseline_folder.empty())
        s += ",\n \"baseline_folder\": " + json_string(r.baseline_folder) + ",\n \"actual_folder\": " +
             json_string(r.actual_folder);
    if (!r.run.empty()) s += ",\n \"run\": " + json_string(r.run);
    // Written only when shard_count is non-zero; read_report leaves a report without "shard" at
    // shard_count 0, a whole run.
    if (r.shard_count != 0)
        s += ",\n \"shard\": {\"index\": " + std::to_string(r.shard_index) + ", \"count\": " +
             std::to_string(r.shard_count) + "}";
    // How the difference images were drawn, when not the default red and
    // faded: a page made from this report (merge-reports) shows the same legend.
    if (std::memcmp(r.diff_colour, k_default_diff_colour, 3) != 0 || r.style != DIFF_STYLE_FADED)
        s += ",\n \"diff_colour\": [" + std::to_string(r.diff_colour[0]) + ", " + std::to_string(r.diff_colour[1]) +
             ", " + std::to_string(r.diff_colour[2]) + "], \"diff_style\": \"" +
             (r.style == DIFF_STYLE_MASK ? "mask" : "faded") + "\"";
    s += ",\n \"summary\": " + summary_json(r.counts) + ",\n \"items\": [";
    // Each item goes on its own line, in report style, so the digests are included.
    for (size_t i = 0; i < r.items.size(); ++i) s += (i ? ",\n  " : "\n  ") + report_item_json(r.items[i], false);
    // With no items the list closes at once and reads as [].
    s += r.items.empty() ? "]}\n" : "\n ]}\n";
    return s;
}

// ---- JUnit ----

std::string numbers_text(const item &it)
{
    // An item that was not compared has no numbers, and the size-mismatch text stands in for the
    // numbers when the sizes differ.
    if (!it.compared) return "";
    if (!it.size_mismatch.empty()) return it.size_mismatch;
    char buf[256];
    // For example: "similarity <score>, 12 of 10000 pixels differ, 0 ignored", then ", perceptual
    // <score>" when the item has one.
    std::snprintf(buf, sizeof buf, "similarity %s, %llu of %llu pixels differ, %llu ignored",
                  format_score(it.similarity).c_str(), static_cast<unsigned long long>(it.different_pixels),
                  static_cast<unsigned long long>(it.total_pixels),
                  static_cast<unsigned long long>(it.ignored_pixels));
    std::string s = buf;
    if (it.has_perceptual) s += ", perceptual " + format_score(it.perceptual);
    return s;
}

// Every item becomes a testcase. Changed items always fail; new and deleted items fail unless
// allowed; error items count as errors. For example, the items changed, new allowed, deleted and
// error give tests 4, failures 2 and errors 1. Passed and allowed items are plain testcases.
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
    // Every path and message goes through xml_text before it enters an attribute or element.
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
                body = join_path(r.actual, it.path);
            }
            break;
        case status::deleted:
            if (!it.allowed) {
                kind = "failure";
                message = "deleted: only in the baseline folder";
                body = join_path(r.baseline, it.path);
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
            // A passed item's note is its numbers; an allowed new or deleted item's note is its
            // status name followed by " (allowed)".
            std::string note = it.state == status::passed ? numbers_text(it) : std::string(status_name(it.state)) + " (allowed)";
            // A passed item that was never compared has no note, so it becomes a self-closing
            // testcase.
            if (note.empty()) {
                s += "/>\n";
            } else {
                s += ">\n    <system-out>" + xml_text(note) + "</system-out>\n  </testcase>\n";
            }
            continue;
        }
        // The type attribute carries the status name, and the element body holds the numbers, the
        // path of the lone file, or the error.
        s += ">\n    <" + kind + " type=\"" + status_name(it.state) + "\" message=\"" + xml_text(message) + "\">" +
             xml_text(body) + "</" + kind + ">\n  </testcase>\n";
    }
    s += "</testsuite>\n";
    return s;
}

// Writes the text straight to `path`, replacing any content. A failed write or close gives a
// message without the system's reason.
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

// Singular forms are used when total() or the error count is 1, for example "1 path: 1 passed, 0
// changed, 0 new, 0 deleted, 0 errors".
std::string summary_text(const summary &c)
{
    return std::to_string(c.total()) + (c.total() == 1 ? " path: " : " paths: ") + std::to_string(c.passed) +
           " passed, " + std::to_string(c.changed) + " changed, " + std::to_string(c.added) + " new, " +
           std::to_string(c.deleted) + " deleted, " + std::to_string(c.errors) + (c.errors == 1 ? " error" : " errors");
}

// Writes report.json, junit.xml and index.html in that order and stops at the first failure. Any
// std::exception thrown while building or writing the texts becomes *message instead of escaping.
bool write_report_files(const std::string &out, const report &r, std::string *message)
{
    try {
        return write_text(join_path(out, "report.json"), report_json(r), message) &&
               write_text(join_path(out, "junit.xml"), junit_xml(r), message) &&
               write_text(join_path(out, "index.html"), report_page(r), message);
    } catch (const std::exception &e) {
        *message = std::string("cannot write the report: ") + e.what();
        return false;
    }
}

// ---- reading report.json back ----

namespace {

// report.json as nlohmann-json reads it, with numbers that have a fraction
// read as float (strtof): scores come back as the very floats written.
using json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// Accepts both cases, so a hash written in lowercase and one edited to uppercase read the same;
// gives -1 for anything else.
int hex_digit(char c)
{
    return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// The value of the four hex digits at text[at], or -1.
long hex4(const std::string &text, size_t at)
{
    // A tail shorter than four characters returns -1 instead of reading past the end.
    if (at + 4 > text.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int d = hex_digit(text[at + k]);
        if (d < 0) return -1;
        // For example, "dc8a" gives 0xdc8a, 56458.
        v = v * 16 + d;
    }
    return v;
}

// The writer escapes a byte of a name that is not UTF-8 as a lone surrogate,
// \udc80 to \udcff (see json_string), which a JSON parser rightly refuses.
// Before parsing, each such escape becomes the six characters "\udcXX" of a
// string, marked by a single backslash, while every backslash the text holds
// is doubled; real_bytes() undoes both in each string taken from the parsed
// value. Other lone surrogates read as U+FFFD. Only the insides of strings
// change, and no line break moves.
std::string mark_byte_escapes(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // An unescaped quote toggles the state. An escaped quote inside a string is consumed below as
    // a two-character escape, so it never toggles.
    bool in_string = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Outside strings everything is copied as it is, as is a backslash that ends the text.
        if (!in_string || c != '\\' || i + 1 >= text.size()) {
            if (c == '"') in_string = !in_string;
            out += c;
            ++i;
            continue;
        }
        const char e = text[i + 1];
        const long cp = e == 'u' ? hex4(text, i + 2) : -1;
        if (e == '\\' || cp == 0x5C) {
            out += "\\\\\\\\";
        } else if (cp >= 0xD800 && cp <= 0xDBFF && text.compare(i + 6, 2, "\\u") == 0 &&
                   hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF) {
            out.append(text, i, 12);  // a pair: one character beyond U+FFFF
            i += 12;
            continue;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += "\\\\";
            out.append(text, i + 1, 5);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += "\\ufffd";
        } else {
            out.append(text, i, cp >= 0 ? 6 : 2);  // any other escape, or one the parser will refuse
        }
        i += cp >= 0 ? 6 : 2;
    }
    return out;
}

// A string of the parsed value as the bytes it was written from (see mark_byte_escapes).
std::string real_bytes(const std::string &s)
{
    // A string without a backslash needs no change.
    if (s.find('\\') == std::string::npos) return s;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Every backslash the writer wrote was doubled, so a single backslash followed by 'u' can
        // only be a marker; doubled pairs are skipped below.
        const long byte = s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
        if (byte >= 0xDC80 && byte <= 0xDCFF) {
            // The marker's low byte is the byte itself, 0x80 to 0xFF.
            out += static_cast<char>(byte - 0xDC00);
            i += 5;
        } else {
            out += s[i];
            // A doubled backslash reads as one: the parsed text a\\b gives a\b.
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
        }
    }
    return out;
}

// Typed members of a report's objects: absent leaves *out as it is; a member
// of another type is an error, said in *why.
const json *member(const json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Always returns false, so callers can write `return wrong_type(...)`.
bool wrong_type(const char *key, const char *type, std::string *why)
{
    *why = std::string("'") + key + "' is not " + type;
    return false;
}

bool get_text(const json &object, const char *key, std::string *out, std::string *why)
{
    const json *v = member(object, key);
    if (!v) return true;
    if (!v->is_string()) return wrong_type(key, "a string", why);
    *out = real_bytes(v->get_ref<const std::string &>());
    return true;
}

bool get_flag(const json &object, const char *key, bool *out, std::string *why)
{
    const json *v = member(object, key);
    if (!v) return true;
    if (!v->is_boolean()) return wrong_type(key, "true or false", why);
    *out = v->get<bool>();
    return true;
}

// Accepts any number, integral or not. *present is set only when the key is there, and it is left
// alone when the caller passes null.
bool get_score(const json &object, const char *key, float *out, bool *present, std::string *why)
{
    const json *v = member(object, key);
    if (!v) return true;
    if (!v->is_number()) return wrong_type(key, "a number", why);
    *out = v->get<float>();
    if (present) *present = true;
    return true;
}

bool get_count(const json &object, const char *key, uint64_t *out, std::string *why)
{
    const json *v = member(object, key);
    if (!v) return true;
    // Only non-negative integers pass: -1 and 5.0 are both refused.
    if (!v->is_number_unsigned()) return wrong_type(key, "a count", why);
    *out = v->get<uint64_t>();
    return true;
}

bool get_size(const json &object, const char *key, int32_t *out, std::string *why)
{
    uint64_t v = 0;
    if (!get_count(object, key, &v, why)) return false;
    // For example, 2147483648 is refused, while 2147483647 fits in int32_t.
    if (v > 2147483647u) return wrong_type(key, "a size", why);
    *out = static_cast<int32_t>(v);
    return true;
}

// The noise fields of an item, as noise_json writes them.
bool noise_of_item(const json &v, noise_numbers *n, std::string *why)
{
    // The presence flags record which noise groups the writer included, judged by their keys
    // alone.
    n->antialiasing = member(v, "antialiased_pixels") != nullptr;
    n->shift = member(v, "shifted_pixels") != nullptr;
    n->regions = member(v, "region_count") != nullptr;
    if (!get_count(v, "antialiased_pixels", &n->antialiased_pixels, why) ||
        !get_count(v, "shifted_pixels", &n->shifted_pixels, why) || !get_flag(v, "padded", &n->padded, why) ||
        !get_size(v, "primary_width", &n->primary_width, why) ||
        !get_size(v, "primary_height", &n->primary_height, why) ||
        !get_size(v, "secondary_width", &n->secondary_width, why) ||
        !get_size(v, "secondary_height", &n->secondary_height, why) ||
        !get_count(v, "region_count", &n->region_count, why))
        return false;
    // "regions" is optional. In each region any missing field reads as 0, and a region that is not
    // an object is an error.
    const json *list = member(v, "regions");
    if (!list) return true;
    if (!list->is_array()) return wrong_type("regions", "a list", why);
    for (const json &r : *list) {
        if (!r.is_object()) return wrong_type("regions", "a list of regions", why);
        int32_t box[4] = {0, 0, 0, 0};
        uint64_t pixels = 0;
        if (!get_size(r, "x", &box[0], why) || !get_size(r, "y", &box[1], why) ||
            !get_size(r, "width", &box[2], why) || !get_size(r, "height", &box[3], why) ||
            !get_count(r, "pixels", &pixels, why))
            return false;
        n->list.push_back(change_region{box[0], box[1], box[2], box[3], pixels});
    }
    return true;
}

// A file's size and hash as written by the report ("<side>_size", "<side>_hash"): both or neither.
bool get_digest(const json &object, const char *side, file_digest *out, std::string *why)
{
    const std::string size_key = std::string(side) + "_size", hash_key = std::string(side) + "_hash";
    const json *size = member(object, size_key.c_str()), *hash = member(object, hash_key.c_str());
    // Neither key leaves *out as it was, for reports written without digests.
    if (!size && !hash) return true;
    // A hash without a size is reported against the size key; a size without a hash fails the hex
    // check below.
    if (!size || !size->is_number_unsigned()) return wrong_type(size_key.c_str(), "a count", why);
    const bool hex = hash && hash->is_string() && hash->get_ref<const std::string &>().size() == 16 &&
                     std::all_of(hash->get_ref<const std::string &>().begin(),
                                 hash->get_ref<const std::string &>().end(),
                                 [](char c) { return hex_digit(c) >= 0; });
    if (!hex) return wrong_type(hash_key.c_str(), "16 hexadecimal digits", why);
    out->known = true;
    out->size = size->get<uint64_t>();
    // Sixteen hex digits always fit in uint64_t, so strtoull returns exactly the value the writer
    // formatted.
    out->hash = std::strtoull(hash->get_ref<const std::string &>().c_str(), nullptr, 16);
    return true;
}

bool item_of(const json &v, const std::string &baseline, const std::string &actual, item *it, std::string *why)
{
    // The comma expression sets *why and returns false in one statement.
    if (!v.is_object()) return *why = "an item is not an object", false;
    const json *path = member(v, "path"), *st = member(v, "status");
    if (!path || !path->is_string() || !st || !st->is_string()) return *why = "an item without path or status", false;
    it->path = real_bytes(path->get_ref<const std::string &>());
    const std::string &name = st->get_ref<const std::string &>();
    if (name == "passed") it->state = status::passed;
    else if (name == "changed") it->state = status::changed;
    else if (name == "new") it->state = status::added;
    else if (name == "deleted") it->state = status::deleted;
    else if (name == "error") it->state = status::error;
    else return *why = "unknown status '" + name + "'", false;
    // The path "/" stands for the compared roots themselves: its baseline and actual are the
    // folders as given, not joined paths.
    const std::string key = it->path == "/" ? std::string() : it->path;
    it->baseline = key.empty() ? baseline : join_path(baseline, key);
    it->actual = key.empty() ? actual : join_path(actual, key);
    // The chain stops at the first member of the wrong type, with *why saying which one.
    bool ok = get_flag(v, "allowed", &it->allowed, why) && get_flag(v, "identical", &it->identical, why) &&
              get_score(v, "similarity", &it->similarity, nullptr, why) &&
              get_count(v, "different_pixels", &it->different_pixels, why) &&
              get_count(v, "total_pixels", &it->total_pixels, why) &&
              get_count(v, "ignored_pixels", &it->ignored_pixels, why) &&
              get_score(v, "perceptual", &it->perceptual, &it->has_perceptual, why) &&
              get_flag(v, "decoded", &it->decoded, why) &&
              get_text(v, "size_mismatch", &it->size_mismatch, why) && get_text(v, "reason", &it->reason, why) &&
              get_text(v, "error", &it->error, why) && get_text(v, "diff", &it->diff, why) &&
              get_text(v, "baseline_image", &it->baseline_image, why) &&
              get_text(v, "actual_image", &it->actual_image, why) &&
              get_digest(v, "baseline", &it->baseline_digest, why) && get_digest(v, "actual", &it->actual_digest, why);
    ok = ok && noise_of_item(v, &it->noise, why);
    if (!ok) {
        *why = "the item '" + it->path + "': " + *why;
        return false;
    }
    // "compared" is not stored; it is inferred the way item_json decides whether to write the
    // numbers.
    it->compared = member(v, "identical") != nullptr || !it->size_mismatch.empty();
    for (const std::string *f : {&it->diff, &it->baseline_image, &it->actual_image}) {
        // Only names this code writes: images/<safe name>, nothing that climbs out.
        if (f->empty()) continue;
        // When the name does not start with "images/", the compare below rejects it whatever
        // substr gave.
        const std::string name = f->size() > 7 ? f->substr(7) : std::string();
        // This keeps a name taken from a report from reaching beyond images/ when merge_reports
        // joins it to a folder.
        if (f->compare(0, 7, "images/") != 0 || name.empty() || name == "." || name == ".." ||
            name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
            return *why = "an image name outside images/: '" + *f + "'", false;
    }
    return true;
}

}  // namespace

// Reads <folder>/report.json into *r. *r is assigned only at the end, so a failed read leaves it
// as it was and *message names the file and the problem.
bool read_report(const std::string &folder, report *r, std::string *message)
{
    const std::string path = join_path(folder, "report.json");
    std::string text;
    if (!read_file_whole(path, &text, message)) return false;
    json root;
    try {
        // The text is parsed only after the byte escapes have been marked; parse errors are caught
        // below.
        root = json::parse(mark_byte_escapes(text));
    } catch (const json::exception &e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 7: ...": the part after the tag.
        std::string what = e.what();
        // Keeps only what follows the exception's bracketed tag.
        const size_t tag = what.find("] ");
        *message = "'" + path + "' is not valid JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2));
        return false;
    }
    // Both stay null when the root is not an object, so the check below refuses it.
    const json *version = root.is_object() ? member(root, "version") : nullptr;
    const json *items = root.is_object() ? member(root, "items") : nullptr;
    // Version 2 spells the summary's error count "errors" and may name a
    // shard; version 1 files (the previous release) read the same way.
    if (!version || !version->is_number_integer() || version->get<int64_t>() < 1 || version->get<int64_t>() > 2 ||
        !items || !items->is_array()) {
        *message = "'" + path + "' is not a version 1 or 2 report";
        return false;
    }
    std::string why;
    report back;
    if (!get_text(root, "baseline", &back.baseline, &why) || !get_text(root, "actual", &back.actual, &why) ||
        !get_text(root, "baseline_folder", &back.baseline_folder, &why) ||
        !get_text(root, "actual_folder", &back.actual_folder, &why) || !get_text(root, "run", &back.run, &why)) {
        *message = "'" + path + "': " + why;
        return false;
    }
    // A null "shard" counts as absent, a whole run.
    if (const json *shard = member(root, "shard"); shard && !shard->is_null()) {
        const json *index = shard->is_object() ? member(*shard, "index") : nullptr;
        const json *count = shard->is_object() ? member(*shard, "count") : nullptr;
        // Requires 1 <= K <= N and N no larger than UINT_MAX, so both casts below are exact. For
        // example, {"index": 3, "count": 2} is refused.
        if (!index || !count || !index->is_number_unsigned() || !count->is_number_unsigned() ||
            index->get<uint64_t>() < 1 || index->get<uint64_t>() > count->get<uint64_t>() ||
            count->get<uint64_t>() > UINT_MAX) {
            *message = "'" + path + "': 'shard' is not {\"index\": K, \"count\": N} with 1 <= K <= N";
            return false;
        }
        back.shard_index = static_cast<unsigned>(index->get<uint64_t>());
        back.shard_count = static_cast<unsigned>(count->get<uint64_t>());
    }
    // A colour requires a style, but a style alone is passed over.
    if (const json *colour = member(root, "diff_colour")) {
        const json *style = member(root, "diff_style");
        const bool fits = colour->is_array() && colour->size() == 3 &&
                          std::all_of(colour->begin(), colour->end(), [](const json &c) {
                              return c.is_number_unsigned() && c.get<uint64_t>() <= 255;
                          }) &&
                          style && style->is_string() &&
                          (style->get_ref<const std::string &>() == "faded" ||
                           style->get_ref<const std::string &>() == "mask");
        if (!fits) {
            *message = "'" + path + "': 'diff_colour' is not [R, G, B] (0 to 255 each) with a 'diff_style' faded or mask";
            return false;
        }
        // Each value was checked to be at most 255, so the cast keeps it.
        for (int c = 0; c < 3; ++c) back.diff_colour[c] = static_cast<unsigned char>((*colour)[c].get<uint64_t>());
        back.style = style->get_ref<const std::string &>() == "mask" ? DIFF_STYLE_MASK : DIFF_STYLE_FADED;
    }
    // The summary is not read: the counts follow from the items (so reports
    // whose summary spells the error count "error", as earlier versions wrote
    // it, read the same).
    for (const json &v : *items) {
        item it;
        // Each item's file paths are rebuilt from this report's baseline and actual strings.
        if (!item_of(v, back.baseline, back.actual, &it, &why)) {
            *message = "'" + path + "': " + why;
            return false;
        }
        back.items.push_back(std::move(it));
    }
    back.counts = count_items(back.items);
    *r = std::move(back);
    return true;
}

namespace {

// For example, "3/8".
std::string shard_name(const report &r)
{
    return std::to_string(r.shard_index) + "/" + std::to_string(r.shard_count);
}

// Whether the reports are all shards of one run, each once; or all reports
// of whole runs (which say nothing of what else there was).
bool complete_set(const std::vector<std::string> &inputs, const std::vector<report> &reports, std::string *message)
{
    const char *const ask = " (an incomplete or mixed set of shards merges only when asked for)";
    // `first` becomes the index of the first shard report and `whole` that of the first whole-run
    // report; reports.size() means there is none.
    size_t first = reports.size(), whole = reports.size();
    for (size_t k = 0; k < reports.size(); ++k) {
        size_t &slot = reports[k].shard_count ? first : whole;
        if (slot == reports.size()) slot = k;
    }
    // Without shards every report is of a whole run, and any number of them is accepted.
    if (first == reports.size()) return true;
    if (whole != reports.size()) {
        *message = "'" + inputs[whole] + "' is the report of a whole run, but '" + inputs[first] + "' is shard " +
                   shard_name(reports[first]) + ask;
        return false;
    }
    // Every shard must share the first shard's count.
    const unsigned count = reports[first].shard_count;
    std::map<unsigned, size_t> given;  // shard index -> input
    for (size_t k = 0; k < reports.size(); ++k) {
        if (reports[k].shard_count != count) {
            *message = "'" + inputs[k] + "' is shard " + shard_name(reports[k]) + ", but '" + inputs[first] +
                       "' is shard " + shard_name(reports[first]) + ask;
            return false;
        }
        const auto ins = given.emplace(reports[k].shard_index, k);
        if (!ins.second) {
            *message = "shard " + shard_name(reports[k]) + " is given twice: '" + inputs[ins.first->second] +
                       "' and '" + inputs[k] + "'";
            return false;
        }
    }
    // read_report keeps each index between 1 and count, and duplicates were refused above, so
    // count distinct indices means all are there.
    if (given.size() == count) return true;
    // Name the missing shards, the first ten of them.
    std::string missing;
    unsigned listed = 0;
    for (unsigned index = 1; index <= count && listed < 10; ++index) {
        if (given.count(index)) continue;
        missing += (listed++ ? ", " : "") + std::to_string(index) + "/" + std::to_string(count);
    }
    // For example, count 20 with 5 shards given leaves 15 absent: ten are listed, then "and 5
    // more".
    const size_t absent = count - given.size();
    if (absent > listed) missing += " and " + std::to_string(absent - listed) + " more";
    *message = (absent == 1 ? "shard " : "shards ") + missing + (absent == 1 ? " is" : " are") +
               " missing from the merge" + ask;
    return false;
}

}  // namespace

// On any failure the returned result holds only a message, and no partial items. The steps run in
// order: read and compare the inputs, check the set, reject duplicate paths, make sure the output
// is not an input, prepare the folder, copy the images, then write the report files.
result merge_reports(const std::string &out, const std::vector<std::string> &inputs, const merge_options &opts)
{
    result res;
    try {
        if (inputs.empty()) {
            res.message = "no reports to merge";
            return res;
        }
        std::vector<report> reports(inputs.size());
        for (size_t k = 0; k < inputs.size(); ++k) {
            if (!read_report(inputs[k], &reports[k], &res.message)) return res;
            // Each report is compared with the first, so all of them compare the same folders
            // under the same names.
            if (reports[k].baseline != reports[0].baseline || reports[k].actual != reports[0].actual ||
                reports[k].baseline_folder != reports[0].baseline_folder ||
                reports[k].actual_folder != reports[0].actual_folder) {
                res.message = "'" + inputs[k] + "' compares other folders than '" + inputs[0] + "'";
                return res;
            }
        }
        if (!opts.allow_incomplete && !complete_set(inputs, reports, &res.message)) return res;
        report merged;
        merged.baseline = reports[0].baseline;
        merged.actual = reports[0].actual;
        merged.baseline_folder = reports[0].baseline_folder;
        merged.actual_folder = reports[0].actual_folder;
        merged.run = new_run_id();  // a report of its own: marks made on a shard's page do not apply
        for (int c = 0; c < 3; ++c) merged.diff_colour[c] = reports[0].diff_colour[c];
        merged.style = reports[0].style;
        // A path appearing twice, whether in two inputs or in one, stops the merge before anything
        // is written.
        std::map<std::string, std::string> seen;  // path -> input folder
        std::vector<std::pair<item, std::string>> items;
        for (size_t k = 0; k < inputs.size(); ++k) {
            for (item &it : reports[k].items) {
                auto ins = seen.emplace(it.path, inputs[k]);
                if (!ins.second) {
                    res.message = "the path '" + it.path + "' is in both '" + ins.first->second + "' and '" +
                                  inputs[k] + "'";
                    return res;
                }
                // Each item keeps the folder it came from, because its image names are relative to
                // that folder.
                items.emplace_back(std::move(it), inputs[k]);
            }
        }
        for (const std::string &in : inputs) {
            std::error_code ec;
            // The error_code overloads keep a missing path from throwing. The check runs before
            // prepare_report_folder, which would otherwise delete that input's report.
            if (fs::exists(fs::path(out), ec) && fs::equivalent(fs::path(out), fs::path(in), ec)) {
                res.message = "the merged report '" + out + "' would overwrite its input '" + in + "'";
                return res;
            }
        }
        // Sorting by path, which is unique, makes the merged order independent of the order of the
        // inputs.
        std::sort(items.begin(), items.end(),
                  [](const std::pair<item, std::string> &a, const std::pair<item, std::string> &b) {
                      return a.first.path < b.first.path;
                  });
        if (!prepare_report_folder(out, &res.message)) return res;
        for (auto &entry : items) {
            item &it = entry.first;
            // Each image is copied from the same relative name in its input folder; item_of has
            // already limited these names to images/.
            for (const std::string *name : {&it.diff, &it.baseline_image, &it.actual_image}) {
                if (name->empty()) continue;
                if (!copy_file_whole(join_path(entry.second, *name), join_path(out, *name), &res.message)) return res;
            }
            merged.items.push_back(std::move(it));
        }
        merged.counts = count_items(merged.items);
        if (!write_report_files(out, merged, &res.message)) return res;
        res.items = std::move(merged.items);
        res.counts = merged.counts;
        res.run = merged.run;
        // The exit code follows from the merged items, the same as for a single run.
        res.code = outcome_of(res.items);
        return res;
    } catch (const std::exception &e) {
        // A fresh result, so nothing filled in before the exception is returned.
        result failed;
        failed.message = std::string("merging the reports failed: ") + e.what();
        return failed;
    }
}

}  // namespace dirs
}  // namespace ranvique
