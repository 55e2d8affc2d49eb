// Approving what a reviewer accepted from a report: the baseline is made
// equal to the actual for the chosen paths, and only when every file
// involved is still the one the report compared.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "dirs_internal.h"
#include "ranvique_dirs.h"

namespace fs = std::filesystem;

namespace ranvique {
namespace dirs {

namespace {

const char *const k_again = "run the comparison again to approve from a report of the folders as they are";

// A file's bytes as read by the core (regular files only; a FIFO never blocks).
struct held_bytes {
    file_bytes bytes;
    ~held_bytes() { release_file_bytes(&bytes); }
};

// What is at a path now: nothing, a file (whose bytes are read), something
// else, or a path that cannot be looked at or read (*why says why).
enum class found { nothing, file, other, unreadable };

found look_at(const std::string &path, held_bytes *held, std::string *why)
{
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(fs::path(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        *why = ec.message();
        return found::unreadable;
    }
    if (!fs::exists(link)) return found::nothing;
    const fs::file_status target = fs::status(fs::path(path), ec);
    if (ec || !fs::is_regular_file(target)) return found::other;
    char message[RANVIQUE_MESSAGE_SIZE] = "";
    if (!read_image_file(path.c_str(), &held->bytes, message)) {
        *why = message;
        return found::unreadable;
    }
    return found::file;
}

// Whether one side's file is as the report recorded it: `recorded` known
// means a file with that size and hash, unknown means no file at all.
// *bytes (when given) keeps the file's bytes for writing.
std::string check_side(const char *side, const std::string &path, const file_digest &recorded,
                       held_bytes *bytes = nullptr)
{
    held_bytes local;
    held_bytes &held = bytes ? *bytes : local;
    std::string why;
    const std::string file = std::string("the ") + side + " file '" + path + "'";
    const found now = look_at(path, &held, &why);
    if (now == found::unreadable) return file + " cannot be checked against the report: " + why;
    if (!recorded.known) {
        if (now == found::nothing) return "";
        return file + " exists now, but did not when the report was written";
    }
    if (now == found::nothing) return file + " is gone since the report was written";
    if (now == found::other) return file + " is not a file now";
    if (digest_bytes(held.bytes.data, held.bytes.size) != recorded)
        return file + " changed since the report was written";
    return "";
}

// The check of one item to approve: its files as the report recorded them.
// With `actual`, the actual file's bytes are kept for the copy.
std::string check_item(const item &it, held_bytes *actual = nullptr)
{
    file_digest none;
    switch (it.state) {
    case status::changed: {
        std::string p = check_side("baseline", it.baseline, it.baseline_digest);
        return p.empty() ? check_side("actual", it.actual, it.actual_digest, actual) : p;
    }
    case status::added: {
        std::string p = check_side("baseline", it.baseline, none);
        return p.empty() ? check_side("actual", it.actual, it.actual_digest, actual) : p;
    }
    case status::deleted: {
        std::string p = check_side("baseline", it.baseline, it.baseline_digest);
        return p.empty() ? check_side("actual", it.actual, none) : p;
    }
    case status::passed:
    case status::error: break;
    }
    return "";
}

// Whether the report recorded what the item's check needs.
bool has_digests(const item &it)
{
    switch (it.state) {
    case status::changed: return it.baseline_digest.known && it.actual_digest.known;
    case status::added: return it.actual_digest.known;
    case status::deleted: return it.baseline_digest.known;
    case status::passed:
    case status::error: break;
    }
    return true;
}

std::string action_text(const item &it)
{
    if (it.state == status::passed) return "already passed: " + it.path;
    return std::string("approved ") + status_name(it.state) + ": " + it.path;
}

// Makes one item's baseline equal to its actual, after checking it again.
bool act(const item &it, std::string *why)
{
    held_bytes actual;
    *why = check_item(it, &actual);
    if (!why->empty()) return false;
    if (it.state == status::deleted) {
        std::error_code ec;
        if (!fs::remove(fs::path(it.baseline), ec) || ec) {
            *why = "cannot remove '" + it.baseline + "': " +
                   (ec ? ec.message() : std::string("No such file or directory"));
            return false;
        }
        return true;
    }
    return write_file_whole(it.baseline, actual.bytes.data, actual.bytes.size, why);
}

// Whether a path of the report stays inside the compared folders, as every
// path the comparison writes does: relative, no "." or ".." segment. A
// report edited to name another place is refused before any file is read.
bool stays_inside(const std::string &path)
{
    if (path.empty() || path[0] == '/') return false;
#if defined(_WIN32)
    // There a backslash separates folders too, and "C:" names a drive.
    if (path.find('\\') != std::string::npos || path.find(':') != std::string::npos) return false;
#endif
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string quoted_list(const std::vector<std::string> &paths)
{
    std::string out;
    for (const std::string &p : paths) out += (out.empty() ? "'" : ", '") + p + "'";
    return out;
}

}  // namespace

approve_result approve(const std::string &report_dir, const std::vector<std::string> &paths, bool all_changed)
{
    approve_result res;
    try {
        if (all_changed && !paths.empty()) {
            res.message = "give paths to approve, or approve every changed, new and deleted path; not both";
            return res;
        }
        if (!all_changed && paths.empty()) {
            res.message = "no paths to approve given";
            return res;
        }
        report rep;
        if (!read_report(report_dir, &rep, &res.message)) return res;

        // The items to approve, in the report's (path) order.
        std::vector<const item *> chosen;
        std::vector<std::string> problems;
        if (all_changed) {
            for (const item &it : rep.items)
                if (it.state == status::changed || it.state == status::added || it.state == status::deleted)
                    chosen.push_back(&it);
        } else {
            std::map<std::string, const item *> by_path;
            for (const item &it : rep.items) by_path.emplace(it.path, &it);
            std::set<std::string> wanted(paths.begin(), paths.end());
            std::vector<std::string> unknown;
            for (const std::string &p : wanted) {
                const auto found = by_path.find(p);
                if (found == by_path.end()) {
                    unknown.push_back(p);
                } else if (found->second->state == status::error) {
                    problems.push_back("'" + p + "' is an error in the report (" + found->second->error +
                                       "); only a changed, new or deleted path can be approved");
                } else {
                    chosen.push_back(found->second);
                }
            }
            if (!unknown.empty())
                problems.insert(problems.begin(), std::string(unknown.size() == 1 ? "the path " : "the paths ") +
                                                      quoted_list(unknown) + (unknown.size() == 1 ? " is" : " are") +
                                                      " not in the report");
            std::sort(chosen.begin(), chosen.end(), [](const item *a, const item *b) { return a->path < b->path; });
        }
        for (const item *it : chosen)
            if (it->state != status::passed && !stays_inside(it->path))
                problems.push_back("the report's path '" + it->path + "' leaves the compared folders");
        if (problems.empty()) {
            for (const item *it : chosen)
                if (!has_digests(*it)) {
                    res.message = "the report in '" + report_dir +
                                  "' is too old to approve from: it records no sizes and hashes of the files it "
                                  "compared; " + k_again;
                    return res;
                }
            // Every file checked before anything is written.
            for (const item *it : chosen) {
                const std::string p = check_item(*it);
                if (!p.empty()) problems.push_back(p);
            }
            if (!problems.empty()) problems.back() += "; " + std::string(k_again);
        }
        if (!problems.empty()) {
            res.message = "nothing approved: ";
            for (size_t k = 0; k < problems.size(); ++k) res.message += (k ? "; " : "") + problems[k];
            return res;
        }

        // Passed paths are listed but need no write: the counts are of the others.
        size_t to_write = 0, written = 0;
        for (const item *it : chosen) to_write += it->state != status::passed;
        for (const item *it : chosen) {
            std::string why;
            if (it->state != status::passed) {
                if (!act(*it, &why)) {
                    res.message = "approving '" + it->path + "' failed: " + why + "; " +
                                  (written == 0 ? std::string("nothing approved")
                                                : std::to_string(written) + " of " + std::to_string(to_write) +
                                                      " approved before it");
                    return res;
                }
                ++written;
            }
            res.actions.push_back({it->path, it->state, action_text(*it)});
        }
        res.ok = true;
        return res;
    } catch (const std::exception &e) {
        res.ok = false;
        res.message = std::string("approving failed: ") + e.what();
        return res;
    } catch (...) {
        res.ok = false;
        res.message = "approving failed";
        return res;
    }
}

}  // namespace dirs
}  // namespace ranvique
