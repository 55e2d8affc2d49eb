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

// Whether a file is there now with the given size and hash.
bool holds(const std::string &path, const file_digest &d)
{
    held_bytes held;
    std::string why;
    return d.known && look_at(path, &held, &why) == found::file && digest_bytes(held.bytes.data, held.bytes.size) == d;
}

// Whether the item's baseline already is what approving makes it: the
// recorded actual (changed, new), or no file (deleted). Such a path is
// "already approved" (by an earlier approve from the same report) and needs
// no write, whatever became of the actual since.
bool already_approved(const item &it)
{
    switch (it.state) {
    case status::changed:
    case status::added: return holds(it.baseline, it.actual_digest);
    case status::deleted: {
        held_bytes held;
        std::string why;
        return look_at(it.baseline, &held, &why) == found::nothing;
    }
    case status::passed:
    case status::error: break;
    }
    return false;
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

// Where an item's approval writes (changed, new): its baseline file, or the
// file its link leads to inside the baseline folder. Empty for a deleted path.
bool target_of(const item &it, const std::string &baseline_folder, std::string *target, std::string *why)
{
    if (it.state != status::changed && it.state != status::added) return true;
    return write_baseline_target(baseline_folder, it.baseline, target, why);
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

std::string action_text(const item &it, bool already)
{
    if (it.state == status::passed) return "already passed: " + it.path;
    if (already) return "already approved: " + it.path;
    return std::string("approved ") + status_name(it.state) + ": " + it.path;
}

// Makes one item's baseline equal to its actual, after checking it again.
bool act(const item &it, const std::string &baseline_folder, std::string *why)
{
    held_bytes actual;
    std::string target;
    *why = check_item(it, &actual);
    if (!why->empty() || !target_of(it, baseline_folder, &target, why)) return false;
    if (it.state == status::deleted) return remove_baseline_file(baseline_folder, it.baseline, why);
    return write_file_whole(target, actual.bytes.data, actual.bytes.size, why);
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

approve_result approve(const std::string &report_dir, const std::vector<std::string> &paths, bool all_changed,
                       const std::string &run)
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
        const std::string in_report = "the report in '" + report_dir + "'";
        // A command made on the page of an earlier run into the same report
        // folder: its marks were of images that may not be the ones now.
        if (!run.empty() && run != rep.run) {
            res.message = "nothing approved: the command was made for run " + run + ", but " + in_report +
                          (rep.run.empty() ? " records no run (an earlier version wrote it); " + std::string(k_again)
                                           : " is of run " + rep.run +
                                                 ": the comparison ran again since; review its new report and "
                                                 "approve from there");
            return res;
        }
        // The folders compared, as the report recorded them: approve writes
        // into them from wherever it runs, and into no other.
        if (rep.baseline_folder.empty() || rep.actual_folder.empty()) {
            res.message = in_report + " is too old to approve from: it records not where the compared folders are; " +
                          k_again;
            return res;
        }
        std::string m;
        if (!separate_folders({{"baseline", rep.baseline_folder}, {"actual", rep.actual_folder}, {"report", report_dir}},
                              &m)) {
            res.message = "nothing approved: " + in_report + " compared folders that overlap: " + m;
            return res;
        }
        for (item &it : rep.items) {
            const std::string key = it.path == "/" ? std::string() : it.path;
            it.baseline = rep.baseline_folder + (key.empty() ? "" : "/" + key);
            it.actual = rep.actual_folder + (key.empty() ? "" : "/" + key);
        }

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
            std::vector<std::string> links;
            for (const item *it : chosen) {
                if (already_approved(*it)) continue;
                const std::string p = check_item(*it);
                if (!p.empty()) problems.push_back(p);
                std::string target, why;
                if (!target_of(*it, rep.baseline_folder, &target, &why)) links.push_back(why);
            }
            if (!problems.empty()) problems.back() += "; " + std::string(k_again);
            problems.insert(problems.end(), links.begin(), links.end());
        }
        if (!problems.empty()) {
            res.message = "nothing approved: ";
            for (size_t k = 0; k < problems.size(); ++k) res.message += (k ? "; " : "") + problems[k];
            return res;
        }

        // Passed paths are listed but need no write: the counts are of the others.
        std::vector<bool> already(chosen.size());
        size_t to_write = 0, written = 0;
        for (size_t k = 0; k < chosen.size(); ++k) {
            already[k] = chosen[k]->state != status::passed && already_approved(*chosen[k]);
            to_write += chosen[k]->state != status::passed && !already[k];
        }
        for (size_t k = 0; k < chosen.size(); ++k) {
            const item *it = chosen[k];
            std::string why;
            if (it->state != status::passed && !already[k]) {
                if (!act(*it, rep.baseline_folder, &why)) {
                    res.message = "approving '" + it->path + "' failed: " + why + "; " +
                                  (written == 0 ? std::string("nothing approved")
                                                : std::to_string(written) + " of " + std::to_string(to_write) +
                                                      " approved before it");
                    return res;
                }
                ++written;
            }
            res.actions.push_back({it->path, it->state, already[k], action_text(*it, already[k])});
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
