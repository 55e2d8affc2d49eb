// Folder comparison: scan both folders, pair their images by relative path,
// compare the pairs on a thread pool, update the baseline, write the report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "dirs_internal.h"
#include "pool/ordered_pool.h"
#include "ranvique_dirs.h"


namespace fs = std::filesystem;

namespace ranvique {
namespace dirs {

// Null-terminated, so is_image_name can walk it without a count. Entries are lowercase with the
// dot, compared with lower_extension's result.
const char *const k_image_extensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tga", ".psd",
                                          ".hdr", ".pic", ".pgm", ".ppm", ".pnm", nullptr};

// added prints as "new". error, and any value outside the enum, falls through to "error".
const char *status_name(status s)
{
    switch (s) {
    case status::passed: return "passed";
    case status::changed: return "changed";
    case status::added: return "new";
    case status::deleted: return "deleted";
    case status::error: break;
    }
    return "error";
}

// Any value outside the enum reads as "never".
const char *absence_name(item_absence a)
{
    switch (a) {
    case item_absence::never: return "never";
    case item_absence::uncompared: return "uncompared";
    case item_absence::no_pixels: return "no_pixels";
    case item_absence::no_score: return "no_score";
    case item_absence::empty: return "empty";
    case item_absence::no_regions: return "no_regions";
    }
    return "never";
}

namespace {

using A = item_absence;
using K = field_kind;

// Whether a host's rule leaves the field without a value for this item.
bool is_absent(item_absence a, const item &it, const field_value &v)
{
    // Each rule names when a field has no meaningful value. For example, no_pixels hides
    // similarity both for an uncompared pair and for a pair whose sizes differ, since no
    // pixel-by-pixel count exists then.
    switch (a) {
    case A::never: return false;
    case A::uncompared: return !it.compared;
    case A::no_pixels: return !it.compared || !it.size_mismatch.empty();
    case A::no_score: return !it.compared || !it.has_perceptual;
    case A::empty: return v.text.empty();
    case A::no_regions: return !it.compared || !it.noise.regions;
    }
    return false;
}

// Each entry holds a name, a kind, two absence rules (one per host, read by item_field_value), an
// optional help text and a getter. A null help falls back to the pair field of the same name.
const item_field k_item_fields[] = {
    {"path", K::text, A::never, A::never,
     "relative, '/'-separated; a folder that could not be read ends in '/'",
     [](const item &it) { return text_value(it.path); }},
    {"status", K::text, A::never, A::never, "passed, changed, new, deleted or error",
     [](const item &it) { return text_value(status_name(it.state)); }},
    {"allowed", K::flag, A::never, A::never, "new with allow_new, deleted with allow_deleted",
     [](const item &it) { return flag_value(it.allowed); }},
    {"baseline", K::text, A::never, A::never, "the baseline file's path (whether or not it exists)",
     [](const item &it) { return text_value(it.baseline); }},
    {"actual", K::text, A::never, A::never, "the actual file's path (whether or not it exists)",
     [](const item &it) { return text_value(it.actual); }},
    {"compared", K::flag, A::never, A::never, "the pair was compared: the numbers are its",
     [](const item &it) { return flag_value(it.compared); }},
    {"identical", K::flag, A::never, A::uncompared, nullptr, [](const item &it) { return flag_value(it.identical); }},
    {"similarity", K::score, A::no_pixels, A::no_pixels, nullptr,
     [](const item &it) { return score_value(it.similarity); }},
    {"different_pixels", K::count, A::never, A::uncompared, nullptr,
     [](const item &it) { return count_value(it.different_pixels); }},
    {"total_pixels", K::count, A::never, A::uncompared, nullptr,
     [](const item &it) { return count_value(it.total_pixels); }},
    {"ignored_pixels", K::count, A::never, A::uncompared, nullptr,
     [](const item &it) { return count_value(it.ignored_pixels); }},
    {"perceptual", K::score, A::no_score, A::no_score, nullptr,
     [](const item &it) { return score_value(it.perceptual); }},
    {"size_mismatch", K::text, A::empty, A::empty, nullptr, [](const item &it) { return text_value(it.size_mismatch); }},
    {"reason", K::text, A::empty, A::empty, "why a changed path failed: the verdict's reasons joined with \"; \"",
     [](const item &it) { return text_value(it.reason); }},
    {"error", K::text, A::empty, A::empty, "what went wrong", [](const item &it) { return text_value(it.error); }},
    {"diff", K::text, A::empty, A::empty, "the report's difference image, relative to the report folder",
     [](const item &it) { return text_value(it.diff); }},
    {"baseline_image", K::text, A::empty, A::empty, "the report's copy of the baseline image",
     [](const item &it) { return text_value(it.baseline_image); }},
    {"actual_image", K::text, A::empty, A::empty, "the report's copy of the actual image",
     [](const item &it) { return text_value(it.actual_image); }},
    {"decoded", K::flag, A::never, A::never, nullptr, [](const item &it) { return flag_value(it.decoded); }},
    {"antialiased_pixels", K::count, A::never, A::uncompared, nullptr,
     [](const item &it) { return count_value(it.noise.antialiased_pixels); }},
    {"shifted_pixels", K::count, A::never, A::uncompared, nullptr,
     [](const item &it) { return count_value(it.noise.shifted_pixels); }},
    {"padded", K::flag, A::never, A::uncompared, nullptr, [](const item &it) { return flag_value(it.noise.padded); }},
    {"region_count", K::count, A::no_regions, A::no_regions, nullptr,
     [](const item &it) { return count_value(it.noise.region_count); }},
    {"regions", K::regions, A::never, A::never, nullptr,
     [](const item &it) {
         // The field points at the item's own region list rather than holding a copy, so it is
         // valid only while the item lives.
         field_value f;
         f.regions = &it.noise.list;
         return f;
     }},
};

}  // namespace

// The count is derived from the array, so adding an entry needs no other change.
field_table<item_field> item_fields() { return {k_item_fields, sizeof k_item_fields / sizeof k_item_fields[0]}; }

const char *item_field_help(const item_field &f)
{
    if (f.help) return f.help;
    const pair_field *p = find_pair_field(f.name);
    return p ? p->help : "";
}

field_value item_field_value(const item_field &f, const item &it, field_hosts host)
{
    field_value v = f.get(it);
    // Only host_node selects node_null; every other host uses python_null.
    v.present = !is_absent(host == host_node ? f.node_null : f.python_null, it, v);
    return v;
}

// One counter per state, so the five counts always add up to items.size().
summary count_items(const std::vector<item> &items)
{
    summary c;
    for (const item &it : items) {
        switch (it.state) {
        case status::passed: ++c.passed; break;
        case status::changed: ++c.changed; break;
        case status::added: ++c.added; break;
        case status::deleted: ++c.deleted; break;
        case status::error: ++c.errors; break;
        }
    }
    return c;
}

// An error anywhere wins at once. Otherwise a changed path, or a new or deleted path that is not
// allowed, fails. For example, [passed, new allowed, deleted not allowed] gives failed, while
// [passed, new allowed] gives ok.
outcome outcome_of(const std::vector<item> &items)
{
    outcome o = outcome::ok;
    for (const item &it : items) {
        if (it.state == status::error) return outcome::error;
        if (it.state == status::changed || ((it.state == status::added || it.state == status::deleted) && !it.allowed))
            o = outcome::failed;
    }
    return o;
}

namespace {

std::string error_text(const std::error_code &ec) { return ec.message(); }

bool is_image_name(const std::string &name)
{
    std::string ext = lower_extension(name);
    for (const char *const *e = k_image_extensions; *e; ++e)
        if (ext == *e) return true;
    return false;
}

// An empty include list selects everything. Otherwise the path must match at least one include
// pattern, and an exclude match always removes it, even when it was included.
bool selected(const options &o, const std::string &rel)
{
    if (!o.include.empty() &&
        std::none_of(o.include.begin(), o.include.end(), [&](const std::string &g) { return glob_match(g, rel); }))
        return false;
    return std::none_of(o.exclude.begin(), o.exclude.end(), [&](const std::string &g) { return glob_match(g, rel); });
}

// One side's files by relative path, and its folders that could not be read.
struct side {
    // true marks a symbolic link whose target is missing or cannot be looked at; run turns it into
    // an error item.
    std::map<std::string, bool> files;        // relative path -> is a dangling symbolic link
    // Keys are relative folders ending in '/', with "" for the root itself.
    std::map<std::string, std::string> bad;   // "folder/" -> message
};

// Avoids a doubled separator: join("a/", "b.png") and join("a", "b.png") both give "a/b.png", and
// an empty rel gives the root unchanged.
std::string join(const std::string &root, const std::string &rel)
{
    if (rel.empty()) return root;
    if (!root.empty() && is_path_separator(root.back())) return root + rel;
    return root + "/" + rel;
}

// Walks a folder: regular files and links to regular files count; links to
// folders are not followed (no loops), other special files are skipped.
void scan(const std::string &root, const options &o, side &out)
{
    // A stack, so folders are walked depth-first. The order does not matter, since the results go
    // into sorted maps.
    std::vector<std::string> pending{""};  // relative folder paths, "" or "a/b/"
    while (!pending.empty()) {
        std::string rel_dir = pending.back();
        pending.pop_back();
        // The trailing '/' of the relative key is stripped for the real path: "x/y/" opens
        // join(root, "x/y").
        const std::string dir = rel_dir.empty() ? root : join(root, rel_dir.substr(0, rel_dir.size() - 1));
        std::error_code ec;
        fs::directory_iterator it(fs::path(dir), ec);
        // An unopenable folder is recorded under its own key, and nothing beneath it is listed.
        if (ec) {
            out.bad[rel_dir] = "cannot read folder '" + dir + "': " + error_text(ec);
            continue;
        }
        // increment(ec) ends the loop with ec set instead of throwing. The files listed before the
        // error keep their entries, and the folder is still marked bad below.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string rel = rel_dir + name;
            std::error_code sec;
            fs::file_status link = it->symlink_status(sec);
            // An entry whose own status cannot be read is skipped without a message.
            if (sec) continue;
            // symlink_status does not follow links, so a link to a folder is not a directory here
            // and is never descended; that is what rules out loops.
            if (fs::is_directory(link)) {
                pending.push_back(rel + "/");
                continue;
            }
            if (!is_image_name(name) || !selected(o, rel)) continue;
            if (fs::is_regular_file(link)) {
                out.files[rel] = false;
            } else if (fs::is_symlink(link)) {
                // A link counts as a file when it leads to a regular file. It is marked dangling
                // when its target cannot be looked at or does not exist. A link to a folder or
                // another special file is dropped.
                fs::file_status target = fs::status(it->path(), sec);
                if (fs::is_regular_file(target))
                    out.files[rel] = false;
                else if (sec || !fs::exists(target))
                    out.files[rel] = true;  // dangling: an error of its own
            }
        }
        if (ec) out.bad[rel_dir] = "cannot read folder '" + dir + "': " + error_text(ec);
    }
}

bool check_folder(const std::string &path, const char *what, bool may_be_missing, std::string *message)
{
    std::error_code ec;
    fs::file_status st = fs::status(fs::path(path), ec);
    // Only a caller that allows it (the baseline under update) accepts a path that does not exist.
    if (may_be_missing && !fs::exists(st)) return true;
    if (ec || !fs::exists(st)) {
        *message = std::string("cannot read the ") + what + " folder '" + path + "': " +
                   (ec ? error_text(ec) : std::string("No such file or directory"));
        return false;
    }
    if (!fs::is_directory(st)) {
        *message = std::string("the ") + what + " '" + path + "' is not a folder";
        return false;
    }
    return true;
}

// The gates of the run: with none given, any differing pixel fails.
gates run_gates(const options &o)
{
    gates g = o.gate;
    // With no gate given, a single differing pixel marks the pair changed.
    if (!g.any()) g.max_different_pixels = 0;
    return g;
}

// Compares one pair that exists on both sides; writes its difference image
// into the report when it changed.
void compare_one(const options &o, const gates &g, const std::string &report_dir, item &it)
{
    pair_job job;
    job.primary = it.baseline;
    job.secondary = it.actual;
    job.options = o.compare;
    job.gate = g;
    job.decode_identical = o.decode_identical;
    job.regions = o.regions;
    job.max_regions = o.max_regions;
    job.hashes = false;  // items carry the perceptual score, not the hashes
    // Declared outside the block because job.options.mask_path points into this string, which must
    // outlive compare_pair.
    std::string mask;
    if (!o.mask_dir.empty()) {
        std::error_code ec;
        mask = join(o.mask_dir, it.path);
        // A mask at the same relative path in the mask folder replaces the run's mask for this
        // pair only. When there is none, the run's mask from o.compare stays.
        if (fs::is_regular_file(fs::path(mask), ec)) job.options.mask_path = mask.c_str();
    }
    const std::string diff_name = image_name(it.path, "diff", ".png");
    if (!report_dir.empty()) {
        // The difference image and the digests exist only with a report folder, and the image is
        // drawn only for a failing pair.
        job.diff = join(report_dir, diff_name);
        job.digests = true;  // report.json records them, for approve
    }
    job.draw = draw_when::failed;
    const pair_outcome out = ranvique::compare_pair(job);
    if (!out.compared) {
        it.state = status::error;
        it.error = out.error;
        // A mask from the mask folder is the pair's own, not the run's.
        it.run_mask_error = out.mask_failed && o.compare.mask_path && job.options.mask_path &&
                            std::strcmp(job.options.mask_path, o.compare.mask_path) == 0;
        return;
    }
    const compare_result &r = out.result;
    it.compared = true;
    it.baseline_digest = out.primary_digest;
    it.actual_digest = out.secondary_digest;
    it.identical = r.identical != 0;
    it.similarity = r.similarity;
    it.different_pixels = r.different_pixels;
    it.total_pixels = r.total_pixels;
    it.ignored_pixels = r.ignored_pixels;
    it.has_perceptual = r.has_perceptual != 0;
    it.perceptual = r.perceptual;
    it.decoded = out.decoded;
    // With a size mismatch the noise figures stay at their defaults, and their absence rules hide
    // them.
    if (r.size_mismatch) it.size_mismatch = r.size_message;
    else it.noise = noise_of(job, out);
    it.reason = reason_text(out.decision);
    it.state = out.decision.pass ? status::passed : status::changed;
    // diff stays empty unless the image was actually written, so the report never names a file
    // that is not there.
    if (out.diff_written) it.diff = diff_name;
}

// True when a pair failed because of the run's own mask (it cannot be read,
// or it is not the size of the baseline), not because of its images.
bool run_mask_failed(const options &o, const item &it)
{
    if (!o.compare.mask_path || it.state != status::error) return false;
    return it.run_mask_error;
}

// Compares the pairs present on both sides on the pool and hands every item
// to the caller's callback in path order, as soon as it and all before it
// are done. With a mask for every pair, the first pair is compared alone
// first: when the mask fails there, it would fail every pair the same way,
// so the run stops with that one message (returned) instead.
std::string compare_all(const options &o, const std::string &report_dir, std::vector<item> &items)
{
    const gates g = run_gates(o);
    size_t to_compare = 0;
    // Before comparison, passed marks exactly the paths present on both sides (set in run), so
    // this counts the pairs to compare.
    for (const item &it : items) to_compare += it.state == status::passed;  // both sides present
    // Any exception becomes an error item, so one pair cannot abort the whole run.
    auto compare_safely = [&](item &it) {
        try {
            compare_one(o, g, report_dir, it);
        } catch (...) {
            it.state = status::error;
            it.error = "out of memory";
        }
    };
    // first == items.size() means no pair was compared ahead of the pool.
    size_t first = items.size();
    if (o.compare.mask_path) {
        for (size_t i = 0; i < items.size() && first == items.size(); ++i)
            if (items[i].state == status::passed) first = i;
        if (first < items.size()) {
            compare_safely(items[first]);
            // The run's mask failed on its first pair. run() clears the items and reports this one
            // message.
            if (run_mask_failed(o, items[first])) return items[first].error;
        }
    }
    unsigned jobs = o.jobs > 0 ? static_cast<unsigned>(o.jobs) : default_jobs();
    if (jobs > k_max_jobs) jobs = k_max_jobs;
    // For example, o.jobs 0 uses default_jobs(), capped at k_max_jobs. With 3 pairs and 8 jobs
    // only 3 threads start, and with no pairs 1 still runs, so new and deleted items reach the
    // callback.
    if (jobs > to_compare) jobs = static_cast<unsigned>(to_compare ? to_compare : 1);
    pool::run_ordered<char>(
        items.size(), jobs,
        [&](size_t i) {
            item &it = items[i];
            // New, deleted, error items and the pair compared ahead are delivered without being
            // compared (again).
            if (it.state != status::passed || i == first) return char(0);
            compare_safely(it);
            return char(1);
        },
        [&](size_t i, char) {
            // Called in path order, after this item and all before it are finished.
            if (!o.on_item) return;
            try {
                o.on_item(items[i]);
            } catch (...) {
                // The callback's own failure; the item stays in the result.
            }
        });
    return "";
}

// Makes the baseline equal to the actual for changed and new paths, and
// removes deleted ones with prune.
bool update_baseline(const options &o, const std::string &baseline, std::vector<item> &items,
                     std::vector<std::string> &notes, std::string *message)
{
    uint64_t copied_changed = 0, copied_new = 0, removed = 0, kept = 0;
    std::string failures;
    for (item &it : items) {
        std::string m;
        if (it.state == status::changed || it.state == status::added) {
            std::string target;
            // Copying happens only when the target inside the baseline resolves. A failure is
            // collected and the loop goes on with the other items, so one bad path does not stop
            // the rest.
            if (write_baseline_target(baseline, it.baseline, &target, &m) && copy_file_whole(it.actual, target, &m)) {
                ++(it.state == status::changed ? copied_changed : copied_new);
            } else {
                failures += (failures.empty() ? "" : "; ") + m;
            }
        } else if (it.state == status::deleted) {
            // Without prune a deleted path stays in the baseline and is only counted for the note.
            if (!o.prune) {
                ++kept;
                continue;
            }
            if (remove_baseline_file(baseline, it.baseline, &m)) {
                ++removed;
            } else {
                failures += (failures.empty() ? "" : "; ") + m;
            }
        }
    }
    // The note is added even when some writes failed, so the counts show what did happen.
    notes.push_back("updated the baseline: " + std::to_string(copied_changed) + " changed and " +
                    std::to_string(copied_new) + " new files copied from the actual, " + std::to_string(removed) +
                    " deleted files removed" +
                    (kept ? ", " + std::to_string(kept) + " deleted files kept (" + o.prune_name + " removes them)" : std::string()));
    if (!failures.empty()) {
        *message = "update failed: " + failures;
        return false;
    }
    return true;
}

}  // namespace

folder_listing list_folder(const std::string &root, const std::vector<std::string> &include,
                           const std::vector<std::string> &exclude)
{
    options o;
    o.include = include;
    o.exclude = exclude;
    side s;
    // Default options except the patterns; the folders it cannot read are returned as they were
    // found.
    scan(root, o, s);
    folder_listing out;
    for (const auto &kv : s.files) (kv.second ? out.dangling : out.files).push_back(kv.first);
    out.unreadable.assign(s.bad.begin(), s.bad.end());
    return out;
}

std::string join_path(const std::string &root, const std::string &rel) { return join(root, rel); }

result run(const std::string &baseline, const std::string &actual, const options &o)
{
    result res;
    try {
        if (baseline.empty() || actual.empty()) {
            res.message = "empty folder path";
            return res;
        }
        // For example, shard 3/2 or 0/2 is refused, and so is a count above k_max_shards. A count
        // of 0 means no sharding.
        if (o.shard_count != 0 && (o.shard_index < 1 || o.shard_index > o.shard_count || o.shard_count > k_max_shards)) {
            res.message = "shard " + std::to_string(o.shard_index) + "/" + std::to_string(o.shard_count) +
                          ": needs 1 <= K <= N <= " + std::to_string(k_max_shards);
            return res;
        }
        if (o.prune && !o.update) {
            res.message = o.prune_name + " works with " + o.update_name + " only";
            return res;
        }
        // A baseline that does not exist yet is made by --update.
        const bool baseline_missing = o.update && !fs::exists(fs::path(baseline));
        // The baseline may be missing only under update; the actual must always exist.
        if (!check_folder(baseline, "baseline", o.update, &res.message) ||
            !check_folder(actual, "actual", false, &res.message))
            return res;
        if (!o.mask_dir.empty() && !check_folder(o.mask_dir, "mask", false, &res.message)) return res;
        // Files of one folder would count as files of another: an actual
        // folder inside the baseline is "deleted" there, and --update,
        // --prune or approve would write or remove the other's files.
        std::vector<named_folder> folders{{"baseline", baseline}, {"actual", actual}};
        if (!o.report.empty()) folders.push_back({"report", o.report});
        if (!separate_folders(folders, &res.message)) return res;
        std::string baseline_real, actual_real;
        // The resolved paths go into the report, so approve can find the folders wherever it runs.
        if (!real_path(baseline, &baseline_real, &res.message) || !real_path(actual, &actual_real, &res.message))
            return res;

        side b, a;
        // A missing baseline is not scanned, so every actual file becomes new and update copies it
        // in.
        if (!baseline_missing) scan(baseline, o, b);
        scan(actual, o, a);

        // Every path once: files of both sides and the folders that could not
        // be read; files under an unreadable folder (on either side) are
        // left out, since the other side's state of them is unknown.
        std::map<std::string, std::string> bad;
        // A folder unreadable on both sides gets both messages, joined with "; ".
        for (const side *s : {&b, &a})
            for (const auto &kv : s->bad) {
                std::string &m = bad[kv.first];
                m += (m.empty() ? "" : "; ") + kv.second;
            }
        // A prefix test on keys ending in '/', so "a/" covers "a/b.png" but not "ab.png". The root
        // key "" is skipped, or it would cover every path.
        auto under_bad = [&](const std::string &rel) {
            for (const auto &kv : bad)
                if (!kv.first.empty() && rel.compare(0, kv.first.size(), kv.first) == 0) return true;
            return false;
        };
        std::set<std::string> paths;
        for (const side *s : {&b, &a})
            for (const auto &kv : s->files)
                if (!under_bad(kv.first)) paths.insert(kv.first);
        // An unreadable folder becomes an item of its own, with the root shown as "/".
        for (const auto &kv : bad) paths.insert(kv.first.empty() ? std::string("/") : kv.first);

        size_t index = 0;
        for (const std::string &rel : paths) {
            const size_t i = index++;
            // Shards split the sorted list by position. With N=3 and K=2, indices 1, 4, 7 and so
            // on belong to this run, and unreadable folders are sharded too.
            if (o.shard_count && i % o.shard_count != o.shard_index - 1) continue;
            item it;
            it.path = rel;
            const std::string key = rel == "/" ? std::string() : rel;
            it.baseline = join(baseline, key);
            it.actual = join(actual, key);
            auto bad_it = bad.find(key);
            auto bf = b.files.find(rel), af = a.files.find(rel);
            const bool in_b = bf != b.files.end(), in_a = af != a.files.end();
            // Precedence: an unreadable folder, then a dangling link on either side, then present
            // on both sides, then only actual (new), then only baseline (deleted).
            if (bad_it != bad.end()) {
                it.state = status::error;
                it.error = bad_it->second;
            } else if ((in_b && bf->second) || (in_a && af->second)) {
                it.state = status::error;
                // When both sides are dangling, the baseline's path is the one named.
                it.error = "'" + ((in_b && bf->second) ? it.baseline : it.actual) +
                           "' is a symbolic link to nothing";
            } else if (in_b && in_a) {
                it.state = status::passed;  // decided by the comparison
            } else if (in_a) {
                it.state = status::added;
                it.allowed = o.allow_new;
            } else {
                it.state = status::deleted;
                it.allowed = o.allow_deleted;
            }
            res.items.push_back(std::move(it));
        }
        // The test is on all paths, not this shard's, so a shard that happens to get no items
        // still runs.
        if (paths.empty() && !o.allow_empty) {
            // A pipeline whose patterns match nothing must not pass unseen.
            res.message = std::string("no paths to compare: ") +
                          (o.include.empty() && o.exclude.empty()
                               ? "neither folder holds an image file"
                               : "no image file in either folder matches the include and exclude patterns") +
                          " (an empty run is allowed only when asked for)";
            return res;
        }

        if (!o.report.empty()) {
            std::string m;
            // Prepared before comparing, because compare_one writes difference images into it.
            if (!prepare_report_folder(o.report, &m)) {
                res.items.clear();
                res.message = m;
                return res;
            }
        }

        res.message = compare_all(o, o.report, res.items);
        if (!res.message.empty()) {
            res.items.clear();
            return res;
        }

        bool update_failed = false;
        // Update runs after the comparison, since it acts on the states the comparison decided.
        if (o.update && !update_baseline(o, baseline, res.items, res.notes, &res.message)) update_failed = true;

        res.counts = count_items(res.items);
        res.code = outcome_of(res.items);
        if (o.update && !update_failed && res.code == outcome::failed) {
            // Changed and new paths are now in the baseline; what is left to
            // fail is a deleted path that was kept.
            bool open = false;
            // An error outcome is left as it is. A failed run turns ok once the only thing failing
            // is a pruned or allowed deleted path.
            for (const item &it : res.items)
                if (it.state == status::deleted && !it.allowed && !o.prune) open = true;
            res.code = open ? outcome::failed : outcome::ok;
        }

        if (!o.report.empty()) {
            report rep;
            rep.baseline = baseline;
            rep.actual = actual;
            rep.baseline_folder = baseline_real;
            rep.actual_folder = actual_real;
            // The same run id goes into the report and the result; approve refuses a command made
            // for another run.
            rep.run = res.run = new_run_id();
            rep.shard_index = o.shard_index;
            rep.shard_count = o.shard_count;
            for (int c = 0; c < 3; ++c) rep.diff_colour[c] = o.compare.diff_colour[c];
            rep.style = o.compare.style;
            std::string m;
            for (item &it : res.items) {
                // Copying stops at the first failure, and then report.json is not written.
                if (!copy_item_images(o.report, it, o.report_all, &m)) break;
            }
            if (m.empty()) {
                rep.items = res.items;
                rep.counts = res.counts;
                write_report_files(o.report, rep, &m);
            }
            if (!m.empty()) {
                // A report failure makes the whole run an error, even when every pair passed.
                res.message += (res.message.empty() ? "" : "; ") + m;
                res.code = outcome::error;
            }
        }
        // An update failure is applied last, so it overrides the outcome after the report has
        // recorded the items.
        if (update_failed) res.code = outcome::error;
        return res;
    } catch (const std::exception &e) {
        // A fresh result, so no partly filled items or counts leave with the failure.
        result failed;
        failed.message = std::string("folder comparison failed: ") + e.what();
        return failed;
    } catch (...) {
        result failed;
        failed.message = "folder comparison failed";
        return failed;
    }
}

}  // namespace dirs
}  // namespace ranvique
