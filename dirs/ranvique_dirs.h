// Folder comparison of quillmar-ranvique: two folders of images paired by
// relative path, every pair compared by the core, a status per path, and a
// report folder (report.json, junit.xml, index.html and the images it shows).
//
// Used by the command-line host (`ranvique dirs`, `ranvique merge-reports`)
// and the bindings; they map their arguments onto `options`, call `run` and
// print. Nothing here throws: failures come back as a status and a message.
#ifndef RANVIQUE_DIRS_H
#define RANVIQUE_DIRS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ranvique_core.h"
#include "ranvique_verdict.h"

namespace ranvique {
namespace dirs {

// Which files count: regular files (or symbolic links to regular files)
// whose name ends, in any case, in one of these extensions.
extern const char *const k_image_extensions[];  // ".png", ".jpg", ... ; null-terminated

// Largest number of shards a run may be split into.
constexpr unsigned k_max_shards = 1000000;

// Options of one folder comparison.
struct options {
    // Narrowing globs (see glob_match). A path counts when it matches at
    // least one include (or none is given) and no exclude.
    std::vector<std::string> include, exclude;
    // A mask image at the same relative path under mask_dir ignores its
    // pixels for that pair; a pair without one uses compare.mask_path (if any).
    std::string mask_dir;
    // The core's options for every pair. compare.ignore must stay valid
    // during run(). compare.perceptual is turned on when min_perceptual is set.
    compare_options compare;
    // Gates (the shared verdict): a pair that fails any is changed. With no
    // gate, a pair is changed when any pixel differs beyond the tolerance
    // (as max_different_pixels 0).
    gates gate;
    // Two files with the same bytes are identical from their header alone
    // (a damaged image on both sides then passes); true decodes them too.
    bool decode_identical = false;
    // List each pair's changed regions, at most max_regions (the gate
    // max_region_pixels lists them too).
    bool regions = false;
    size_t max_regions = k_default_max_regions;
    int jobs = 0;  // pairs compared at once, at most k_max_jobs; 0: one per processor
    bool allow_new = false, allow_deleted = false;
    // A run that compares no path at all (a pattern that matched nothing,
    // two empty folders) is an error unless this is set.
    bool allow_empty = false;
    // Report folder; empty: no report and no difference images.
    std::string report;
    bool report_all = false;  // also copy the images of passed paths
    // Make the baseline equal to the actual for changed and new paths; with
    // prune also remove the deleted ones from the baseline.
    bool update = false, prune = false;
    // The names the caller knows these two by, for the messages that mention
    // them: the bindings' arguments by default, "--update" and "--prune" on
    // the command line.
    std::string update_name = "update", prune_name = "prune";
    // Compare only part `shard_index` (1-based) of `shard_count` parts of the
    // sorted path list: path i goes to part (i mod shard_count) + 1. 0/0: all.
    // At most k_max_shards parts.
    unsigned shard_index = 0, shard_count = 0;
    // Called once per path, in path order, as soon as that path and every
    // path before it are done (from one thread at a time). May be empty.
    std::function<void(const struct item &)> on_item;
};

enum class status { passed, changed, added, deleted, error };

// "passed", "changed", "new", "deleted", "error".
const char *status_name(status s);

// One relative path and what became of it.
struct item {
    std::string path;              // relative, '/'-separated; a folder that could not be read ends in '/'
    status state = status::error;
    bool allowed = false;          // new with allow_new, deleted with allow_deleted
    std::string baseline, actual;  // the file paths on both sides (whether or not the file exists)
    // Comparison numbers: set when the pair was compared.
    bool compared = false;
    bool identical = false;
    float similarity = 0.0f;
    uint64_t different_pixels = 0, total_pixels = 0, ignored_pixels = 0;
    bool has_perceptual = false;
    float perceptual = 0.0f;
    bool decoded = true;        // false: same bytes on both sides, answered from the header
    std::string size_mismatch;  // the core's size message under SIZE_FAIL
    noise_numbers noise;
    std::string reason;         // why a changed path failed: the gates' messages, "; "-joined
    std::string error;          // the message of an error
    bool run_mask_error = false;  // the error is the run's mask's: it cannot be read, or is not the baseline's size
    // Report files, relative to the report folder ("images/..."); empty when not written.
    std::string diff, baseline_image, actual_image;
    // Size and content hash of each side's file as it was read: both of a
    // compared pair; for a new or deleted path the one file, as the report
    // copied it (so known only with a report). report.json records them as
    // baseline_size, baseline_hash, actual_size, actual_hash (16 hex digits).
    file_digest baseline_digest, actual_digest;
};

// ---- the fields of an item, as the bindings hand it over ----
//
// Declared once, as a pair's fields are (ranvique::pair_fields): each
// binding walks the table and converts each value by its kind.

// When a host's record has no value (None, null) for an item's field.
enum class item_absence {
    never,       // always a value; a number or flag of a pair not compared reads 0 or false
    uncompared,  // the pair was not compared
    no_pixels,   // no pixel was compared: the pair was not compared, or its sizes differ under SIZE_FAIL
    no_score,    // the pair was not compared, or has no perceptual score
    empty,       // the text is empty (nothing to say, no file written)
    no_regions   // the pair was not compared on a common canvas with the regions looked for
};

// "never", "uncompared", "no_pixels", "no_score", "empty", "no_regions".
const char *absence_name(item_absence a);

struct item_field {
    const char *name;  // as Python and report.json spell it; Node's is node_field_name(name)
    field_kind kind;
    // When the field is None in Python's record and null in Node's: Python's
    // DirItem types a pair's numbers and flags as int and bool, Node's
    // DirsItem as number | null and boolean | null. Neither has a similarity
    // for a pair whose sizes differ (no pixel was compared).
    item_absence python_null, node_null;
    const char *help;  // null: as the pair's field of the same name (find_pair_field)
    field_value (*get)(const item &it);
};

// The fields of an item, in the order of every host's record.
field_table<item_field> item_fields();

// The help of a field (its own, or the pair's field's).
const char *item_field_help(const item_field &f);

// The field's value in one host's record (host_python or host_node): the
// getter's, null by that host's rule.
field_value item_field_value(const item_field &f, const item &it, field_hosts host);

struct summary {
    uint64_t passed = 0, changed = 0, added = 0, deleted = 0, errors = 0;
    uint64_t total() const { return passed + changed + added + deleted + errors; }
};

enum class outcome {
    ok = 0,        // every path passed (or was allowed)
    failed = 1,    // something changed, appeared or vanished
    error = 2      // an error on some path, or the run could not be done (message says why)
};

struct result {
    outcome code = outcome::error;
    std::string message;             // when the whole run failed (no items then), or the report/update failed
    std::vector<item> items;         // sorted bytewise by path
    summary counts;
    std::vector<std::string> notes;  // what --update did, one line each
    std::string run;                 // the report's run identity (see report::run); empty without a report
};

// Compares the folders: scan, pair, compare on a thread pool, update the
// baseline if asked, write the report if asked.
result run(const std::string &baseline, const std::string &actual, const options &opts);

// One line of JSON for an item (no newline): path, status, the two file
// paths, and the fields that apply; similarity with two decimals as the
// library's statistics text, perceptual as format_score.
std::string json_line(const item &it);

// "12 paths: 9 passed, 1 changed, 1 new, 1 deleted, 0 errors"
std::string summary_text(const summary &c);

// ---- walking a folder ----

// The image files under `root` as the folder comparison finds them: regular
// files and symbolic links to regular files whose names have an image
// extension, in every subfolder (links to folders are not followed), counted
// when their '/'-separated relative path passes the include and exclude
// globs as options::include and options::exclude say.
struct folder_listing {
    std::vector<std::string> files;     // relative paths, sorted bytewise
    std::vector<std::string> dangling;  // relative paths of symbolic links to nothing
    // Folders that could not be read ("" for root itself, else "a/b/") and
    // why: "cannot read folder '<path>': <reason>".
    std::vector<std::pair<std::string, std::string>> unreadable;
};
folder_listing list_folder(const std::string &root, const std::vector<std::string> &include,
                           const std::vector<std::string> &exclude);

// root and a relative path joined as the folder comparison joins them
// ("shots" and "a/b.png": "shots/a/b.png"; no second separator after one).
std::string join_path(const std::string &root, const std::string &rel);

// ---- report ----

// Everything report.json holds; written and read back by the report code.
struct report {
    std::string baseline, actual;  // the folders as they were given
    // The folders' real absolute paths (links resolved), which approve writes
    // into whatever folder it runs from. Empty in reports of earlier versions.
    std::string baseline_folder, actual_folder;
    // The run's identity: 32 hexadecimal digits from the system's random
    // source, new for every report written (a merge too). The page keys its
    // marks by it, and the approve command it shows carries it. Empty in
    // reports of earlier versions.
    std::string run;
    // The part of a sharded run (see options): 1-based index of count; 0/0 for
    // a whole run (report.json then names no shard).
    unsigned shard_index = 0, shard_count = 0;
    std::vector<item> items;  // sorted by path
    summary counts;
    // How the difference images were drawn, for the page's legend. Not kept
    // in report.json: a merged report's page shows the defaults.
    unsigned char diff_colour[3] = {ranvique::k_default_diff_colour[0], ranvique::k_default_diff_colour[1],
                                    ranvique::k_default_diff_colour[2]};
    diff_style style = DIFF_STYLE_FADED;
};

// Writes report.json, junit.xml and index.html into folder `out` (the images
// are already there). Returns false with a message.
bool write_report_files(const std::string &out, const report &r, std::string *message);

// Reads a report folder's report.json. Returns false with a message.
bool read_report(const std::string &folder, report *r, std::string *message);

struct merge_options {
    // Merge shards that are not one whole run: some missing, one given
    // twice, shards of different counts, or shards with whole runs' reports.
    bool allow_incomplete = false;
};

// Merges report folders (of the shards of one suite) into `out`: the items
// of all, each path once, their images copied, and the three files written
// as a single run would have. Returns outcome::error with a message when an
// input cannot be read, two inputs compare other folders, a path is in two,
// or (unless allow_incomplete) the shards given are not exactly all shards
// of one run. Reports of whole runs (no shard recorded, as every report of
// earlier versions) merge with each other as they are.
result merge_reports(const std::string &out, const std::vector<std::string> &inputs, const merge_options &opts = {});

// ---- approving ----

// One thing approve did (or found nothing to do for).
struct approval {
    std::string path;  // as in the report
    // changed or added: the actual file was copied over the baseline file;
    // deleted: the baseline file was removed; passed: nothing to do.
    status state = status::passed;
    // True when the baseline already was what approving would make it (its
    // size and hash those of the recorded actual, or for a deleted path no
    // file left): nothing was written for it.
    bool already = false;
    // The line the command line prints: "approved changed: PATH",
    // "approved new: PATH", "approved deleted: PATH", "already approved: PATH",
    // "already passed: PATH".
    std::string text;
};

struct approve_result {
    bool ok = false;
    // Why not ok: the report cannot be read or is too old, a path was
    // refused (nothing was written then), or a write failed midway (the
    // actions before it stay done and are listed).
    std::string message;
    std::vector<approval> actions;  // done, in path order
};

// Makes the baseline equal to the actual for the given paths of the report
// in `report_dir` (its report.json): a changed or new path has its actual
// file copied over its baseline file (as write_file_whole writes: whole or
// not at all; missing folders created), a deleted path has its baseline
// file removed. all_changed takes every changed, new and deleted path
// instead of `paths` (giving both is refused). A passed path needs nothing;
// an error path, a path the report does not hold or that leaves the compared
// folders (an absolute path, a "." or ".." segment), and a file whose current
// size or hash is not the one the report recorded (or that exists where the
// report found none, or is gone) are refused, as is a report that recorded
// no sizes and hashes (one written before they were). Every path is checked
// before anything is written: a refusal writes nothing. A path whose baseline
// already is what approving makes it is "already approved" and needs no write.
//
// The folders are the real ones report.json records (baseline_folder,
// actual_folder), whatever the current folder; a report that records none
// (an earlier version's) is refused, as is one whose folders overlap each
// other or the report folder. `run`, when not empty, must be the report's run
// identity: a command made from the page of an earlier run of the same report
// folder is refused. Baseline files are written as write_baseline_target
// decides (through a link whose target stays inside the baseline folder).
approve_result approve(const std::string &report_dir, const std::vector<std::string> &paths, bool all_changed,
                       const std::string &run = std::string());

// ---- folders ----

// A path as the system finds it: absolute, every link of its existing part
// resolved, the rest (not there yet) with "." and ".." taken lexically.
// Returns false with a message when it cannot be resolved.
bool real_path(const std::string &path, std::string *real, std::string *message);

// A folder with what it is for ("baseline", "actual", "report"), for
// separate_folders.
struct named_folder {
    const char *role;
    std::string path;
};

// Whether no two of the folders are the same or one inside the other, by
// their real paths (links and ".." do not get around it). Returns false with
// a message that names both folders as given:
//   "the baseline folder 'a' and the actual folder 'b' are the same folder"
//   "the actual folder 'shots/new' lies inside the baseline folder 'shots'"
// followed by "; give folders that do not overlap". Every host refuses such
// a run, since files of one would count as files of the other.
bool separate_folders(const std::vector<named_folder> &folders, std::string *message);

// Where writing the baseline file `file` (inside the folder `folder`) lands:
// the file itself, or, when it is a symbolic link (or lies in a linked
// folder), the file its links lead to, provided that stays inside the
// folder's real path. A link that leads outside is refused with a message
// that names the file, where it leads and the folder. Every host writes
// baselines through this one rule (approve, dirs --update, the pytest
// helper, the Node matchers). *target is a real absolute path.
bool write_baseline_target(const std::string &folder, const std::string &file, std::string *target,
                           std::string *message);

// A new run identity: 32 lower-case hexadecimal digits (128 bits) from the
// system's random source.
std::string new_run_id();

// ---- texts ----

// Glob match of a '/'-separated relative path: `*` any run of characters but
// '/', `?` one character but '/', `[abc]`, `[a-z]`, `[!abc]` a class, `**` as
// a whole segment any number of folders (also none), `\x` the character x. A
// pattern without '/' is matched against the file name alone. A mismatch
// takes back only the last `*` (or the last `**` segment), so the time is
// bounded by a small power of the lengths, never exponential in the stars.
bool glob_match(const std::string &pattern, const std::string &path);

// JSON string with quotes: '"', '\\' and control characters escaped, valid
// UTF-8 kept, every other byte as \udcXX (surrogate escape) so that a name
// that is not UTF-8 still gives valid JSON and reads back to its bytes.
// With html_safe, '<', '>' and '&' also become \u003c, \u003e, \u0026 (for
// JSON inside a <script> element).
std::string json_string(const std::string &s, bool html_safe = false);

// Text for XML 1.0 (element content and attribute values): & < > " ' as
// entities, tab, line feed and carriage return as character references,
// invalid UTF-8 bytes as U+FFFD, characters XML 1.0 forbids dropped.
std::string xml_text(const std::string &s);

// Text for HTML (content and quoted attributes): & < > " ' as entities,
// invalid UTF-8 bytes as U+FFFD.
std::string html_text(const std::string &s);

// Shortest decimal text that reads back as the same float (the verdict's).
using ranvique::format_score;

}  // namespace dirs
}  // namespace ranvique

#endif  // RANVIQUE_DIRS_H
