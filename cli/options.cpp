// The command line, declared once with CLI11: each command is a subcommand
// with its own options; each option is declared once with its names, its
// value, the validator that reads the value and the help text, and stores
// what it read into one `arguments` record as argv is read.
#include "options.h"

#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "help.h"
#include "option_table.h"
#include "ranvique.h"
#include "ranvique_dirs.h"

namespace cli {

namespace {

// What is wrong with a command line, in the host's words; printed with the
// usage like CLI11's own errors.
class usage_error : public CLI::ParseError {
  public:
    // Reports under the "UsageError" name with CLI11's error exit code, so read_command_line and
    // failure treat it like CLI11's own parse errors: the message goes out with the usage and the
    // status becomes kError.
    explicit usage_error(const std::string &message) : CLI::ParseError("UsageError", message, kError) {}
};

// CLI11 takes a bare "++" for the end of a command's arguments; the host
// has no such marker, so "++" goes through as a text that no argument can
// be (none holds a NUL byte) and is read back as "++".
const std::string kPlusPlus("\0++", 3);
// Maps each incoming argument before parsing. Only an exact "++" is changed, so "+++" or "a++"
// pass through as they are.
std::string arg_in(const std::string &s) { return s == "++" ? kPlusPlus : s; }
// Undoes arg_in wherever an argument text is stored or shown. Stored values, positional paths and
// error messages therefore see "++" again, never the three-byte marker.
std::string arg_out(const std::string &s) { return s == kPlusPlus ? "++" : s; }

// ---- values ----

// The value an option takes: its name in the help, what it accepts (a bad
// value is answered "NAME needs <accepts>, not 'TEXT'"), and how it is read.
template <class T>
struct kind {
    // The placeholder shown in the help after the option name, such as "N" or "K/N".
    std::string value;
    // Completes the refusal message; for example whole(1, 8) gives "a whole number from 1 to 8".
    std::string accepts;
    // Returns nullopt for any text the option refuses. The same function serves both the validator
    // and the store, so they never disagree on what is accepted.
    std::function<std::optional<T>(const std::string &)> read;
};

// Parses an unsigned decimal that must lie in [min, max]. For example "12" with range 1..64 gives
// 12, while "12x", "" and "99" give nullopt.
std::optional<unsigned long long> read_whole(const std::string &text, unsigned long long min, unsigned long long max)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value.
    // Requiring a digit first refuses " 5", "+5" and "-1".
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    char *end = nullptr;
    // strtoull reports overflow only through errno, so errno is cleared first; any nonzero value
    // left over from before would refuse a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // A trailing character such as the 'x' of "12x" leaves end pointing at it. A value above the
    // unsigned range sets ERANGE. Both are refused, and so is a value outside the bounds.
    if (*end != '\0' || errno != 0 || v < min || v > max) return std::nullopt;
    return v;
}

// Builds the kind for a bounded whole number. The lambda captures the bounds by value, so the kind
// outlives this call.
kind<unsigned long long> whole(unsigned long long min, unsigned long long max)
{
    std::string range = "from " + std::to_string(min);
    // A max of all ones bits means no upper bound, and the text then reads "a whole number from 0"
    // alone.
    if (max != ~0ULL) range += " to " + std::to_string(max);
    return {"N", "a whole number " + range, [min, max](const std::string &t) { return read_whole(t, min, max); }};
}

// A path or a pattern: any text but the empty one.
kind<std::string> text(const char *value, const char *accepts)
{
    // Any non-empty text is accepted as it stands; no path or pattern syntax is checked here.
    return {value, accepts, [](const std::string &t) -> std::optional<std::string> {
                if (t.empty()) return std::nullopt;
                return t;
            }};
}

// Reads "K/N" into (K, N), with both parts in 1..k_max_shards and K <= N. For example "2/5" gives
// (2, 5). "5/2", "0/3", "/3" and "2/5/7" are refused.
kind<std::pair<unsigned, unsigned>> shard()
{
    return {"K/N", "K/N with 1 <= K <= N", [](const std::string &t) -> std::optional<std::pair<unsigned, unsigned>> {
                // The first slash splits the text. Any further slash stays in the N part, which
                // read_whole then refuses because it is not all digits.
                const size_t slash = t.find('/');
                if (slash == std::string::npos) return std::nullopt;
                const auto k = read_whole(t.substr(0, slash), 1, ranvique::dirs::k_max_shards);
                const auto n = read_whole(t.substr(slash + 1), 1, ranvique::dirs::k_max_shards);
                // Checking K <= N only after both reads means a part out of range is refused
                // before the two are compared.
                if (!k || !n || *k > *n) return std::nullopt;
                // The bounds from k_max_shards keep both parts within what the program expects, so
                // the narrowing casts are applied to values already checked.
                return std::make_pair(static_cast<unsigned>(*k), static_cast<unsigned>(*n));
            }};
}

// ---- declaring ----

std::vector<std::string> split_names(const std::string &names)
{
    // Splits at each comma. "-j,--jobs" gives {"-j", "--jobs"}, a name without a comma gives one
    // element, and an empty string gives {""}.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = names.find(',', start);
        // With no comma left, the substring runs to the end. Otherwise it stops just before the
        // comma.
        out.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// Every option name of every command, for telling "not an option of this
// command" from "unknown", and for `--name=value` checks.
struct known_names {
    // Filled as every command declares its options. A name that is a flag in one command and
    // valued in another, such as --hashes, sits in both sets.
    std::set<std::string> flags, valued;
    // Used by finish and no_command to tell a name that some other command has from a name no
    // command has.
    bool known(const std::string &name) const { return flags.count(name) > 0 || valued.count(name) > 0; }
};

// The options of the table given on this command line, for their exclusions.
using table_given = std::bitset<ranvique::OPTION_COUNT>;

// Adds the options of one command, in groups, to its CLI11 subcommand.
class declarer {
  public:
    // Every reference here belongs to the parser and must outlive the subcommand, because the
    // option callbacks capture the arguments record and the given set by reference.
    declarer(CLI::App *app, arguments &a, help_registry &help, known_names &names, table_given &given)
        : app_(app), a_(a), help_(help), names_(names), given_(given)
    {
    }

    // Sets the help group for every declaration that follows, until the next call. table and
    // table_flag also change it, so a later plain value or flag lands in whatever group was set
    // last unless group is called again.
    declarer &group(const char *name)
    {
        group_ = name;
        return *this;
    }

    // An option with a value. names: "--tolerance", or "-j,--jobs" (one
    // CLI11 option per name, so that a message names the option as given;
    // the help shows the long one with both names).
    template <class T>
    void value(const char *names, const kind<T> &k, const std::string &description,
               std::function<void(arguments &, const T &)> store)
    {
        // Each name becomes a separate CLI11 option sharing the same store. Repeating "-j 2 --jobs
        // 4" therefore stores 2 and then 4, and the last one wins.
        const std::vector<std::string> list = split_names(names);
        for (const std::string &name : list) {
            // Binds a local reference so the lambda captures the arguments record itself and not
            // this declarer, which is a temporary in the parser constructor.
            arguments &a = a_;
            // The callback receives every value of one occurrence. Storing through read again
            // turns the validated text into T, and the optional is dereferenced without a check
            // because the validator below accepted the same text.
            CLI::Option *opt = app_->add_option(
                name,
                [&a, k, store](const CLI::results_t &results) {
                    for (const std::string &r : results) store(a, *k.read(arg_out(r)));
                    return true;
                },
                description);
            // trigger_on_parse runs the store as each occurrence is met. Repeatable options such
            // as --include therefore append in command-line order.
            opt->type_name(k.value)->group(group_)->trigger_on_parse();
            // The validator gets the raw argument, maps it back from the "++" marker, and returns
            // an empty string to accept. Otherwise it returns "needs <accepts>, not 'TEXT'", which
            // failure later joins to the option name.
            opt->check(CLI::Validator(
                [k](std::string &r) {
                    const std::string t = arg_out(r);
                    return k.read(t) ? std::string() : "needs " + k.accepts + ", not '" + t + "'";
                },
                std::string()));
            // Every name counts as valued, so no_command can skip its next argument and failure
            // can recognise a trailing option that lacks its value.
            names_.valued.insert(name);
            // Help is registered once per option group of names, on the last name. For "-j,--jobs"
            // the help line reads "-j, --jobs".
            if (name == list.back()) help_.shown[opt] = shown_names(list);
        }
    }

    // A plain on/off option. Giving it sets the bool member through the member pointer, and never
    // clearing it makes repeats harmless.
    void flag(const char *name, const std::string &description, bool arguments::*field)
    {
        arguments &a = a_;
        // As in value, the callback captures the arguments record, not the declarer.
        CLI::Option *opt = app_->add_flag_callback(name, [&a, field] { a.*field = true; }, description);
        opt->group(group_)->disable_flag_override();
        names_.flags.insert(name);
        help_.shown[opt] = name;
    }

    // An option of the comparison's table, in its table group: its name,
    // value, help and bounds are the table's, its value is read by the
    // table's reader (the one the engine reads text with), and a refused
    // value is told "--NAME needs <the table's accepts>, not 'TEXT'".
    void table(ranvique::option_id id, std::function<void(arguments &, const ranvique::option_value &)> store)
    {
        // The table entry is a static array element, so the reader lambda may capture it by
        // reference and use it after this call returns.
        const ranvique::option_decl &decl = ranvique::k_option_table[id];
        const kind<ranvique::option_value> k{
            decl.value_name, decl.accepts, [&decl](const std::string &t) -> std::optional<ranvique::option_value> {
                ranvique::option_value v;
                // The engine's own reader decides validity, so the command line accepts exactly
                // what the engine accepts for this option; the trailing null and 0 ask it for no
                // error text.
                if (!ranvique::read_option_value(decl, t.c_str(), &v, nullptr, 0)) return std::nullopt;
                return v;
            }};
        table_given &given = given_;
        // Switches the declarer's current group to the table's group for this option, and leaves
        // it set for what is declared next.
        group(group_of(decl));
        value<ranvique::option_value>(("--" + std::string(decl.name)).c_str(), k, decl.help,
                                      [id, store, &given](arguments &a, const ranvique::option_value &v) {
                                          // Records that the option appeared, which
                                          // check_exclusions needs after parsing, before handing
                                          // the value to the command's store.
                                          given.set(id);
                                          store(a, v);
                                      });
    }

    // An on/off option of the table.
    void table_flag(ranvique::option_id id, bool arguments::*field)
    {
        // Builds "--" followed by the table's name. A table flag has only the long form.
        const ranvique::option_decl &decl = ranvique::k_option_table[id];
        const std::string name = "--" + std::string(decl.name);
        arguments &a = a_;
        table_given &given = given_;
        group(group_of(decl));
        CLI::Option *opt = app_->add_flag_callback(
            name,
            [&a, &given, id, field] {
                // Marks the flag as given, just as table does for valued options, so exclusions
                // between flags and valued options are caught alike.
                given.set(id);
                a.*field = true;
            },
            decl.help);
        opt->group(group_)->disable_flag_override();
        names_.flags.insert(name);
        help_.shown[opt] = name;
    }

    // Help and version, last in the group of other options.
    void help_and_version()
    {
        // Each command gets its own help and version flags. The parser constructor first removes
        // the program's help flag, so these are not inherited copies.
        CLI::Option *help = app_->set_help_flag("-h,--help", "show this help");
        help->group(kOtherGroup);
        help_.shown[help] = "-h, --help";
        CLI::Option *version = app_->set_version_flag("-V,--version", version_text(), "show the version");
        version->group(kOtherGroup);
        help_.shown[version] = "-V, --version";
        // Adding these to the flag set lets finish say "not an option of" instead of "unknown"
        // when it meets them elsewhere.
        for (const char *n : {"-h", "--help", "-V", "--version"}) names_.flags.insert(n);
    }

    static std::string version_text()
    {
        // Built from the RANVIQUE_VERSION_* numbers at compile time as major.minor.patch.
        return "ranvique " + std::to_string(RANVIQUE_VERSION_MAJOR) + "." + std::to_string(RANVIQUE_VERSION_MINOR) +
               "." + std::to_string(RANVIQUE_VERSION_PATCH);
    }

  private:
    static std::string shown_names(const std::vector<std::string> &list)
    {
        std::string out;
        // Joins with ", ". For example {"-j", "--jobs"} gives "-j, --jobs".
        for (const std::string &n : list) out += (out.empty() ? "" : ", ") + n;
        return out;
    }

    static const char *group_of(const ranvique::option_decl &decl)
    {
        // Maps the table's group to a help heading. GROUP_COMPARISON breaks out to the shared
        // return, as does any value not listed.
        switch (decl.group) {
        case ranvique::GROUP_GATES: return kGatesGroup;
        case ranvique::GROUP_OUTPUT: return kOutputGroup;
        case ranvique::GROUP_COMPARISON: break;
        }
        return kComparisonGroup;
    }

    CLI::App *app_;
    arguments &a_;
    help_registry &help_;
    known_names &names_;
    table_given &given_;
    // Declarations made before any group call fall under the group of other options.
    const char *group_ = kOtherGroup;
};

// ---- the options, one declaration each ----

// The comparison's options and gates: name, value, bounds, help and group
// are the option table's, and each value is read by the table's reader.

void gate_options(declarer &d)
{
    // The table reads reals as a wider type, and the gate stores float, so the cast narrows here.
    d.table(ranvique::OPT_MIN_SIMILARITY,
            [](arguments &a, const ranvique::option_value &v) { a.gate.min_similarity = static_cast<float>(v.real); });
    d.table(ranvique::OPT_MAX_DIFFERENT_PIXELS,
            [](arguments &a, const ranvique::option_value &v) { a.gate.max_different_pixels = v.whole; });
    d.table(ranvique::OPT_MIN_PERCEPTUAL,
            [](arguments &a, const ranvique::option_value &v) { a.gate.min_perceptual = static_cast<float>(v.real); });
    d.table(ranvique::OPT_MAX_REGION_PIXELS,
            [](arguments &a, const ranvique::option_value &v) { a.gate.max_region_pixels = v.whole; });
}

void pixel_budget_option(declarer &d)
{
    // Shared by several commands, so each of them declares the same pixel budget option from the
    // table.
    d.table(ranvique::OPT_MAX_PIXELS, [](arguments &a, const ranvique::option_value &v) { a.max_pixels = v.whole; });
}

void comparison_options(declarer &d)
{
    // The table's whole value is narrowed to the int field, within the bounds the table reader
    // already enforced.
    d.table(ranvique::OPT_TOLERANCE, [](arguments &a, const ranvique::option_value &v) {
        a.tolerance = static_cast<int>(v.whole);
    });
    d.table(ranvique::OPT_THRESHOLD, [](arguments &a, const ranvique::option_value &v) { a.threshold = v.real; });
    d.table_flag(ranvique::OPT_ANTIALIASING, &arguments::antialiasing);
    d.table(ranvique::OPT_SHIFT, [](arguments &a, const ranvique::option_value &v) { a.shift = static_cast<int>(v.whole); });
    d.table_flag(ranvique::OPT_REGIONS, &arguments::regions);
    // Giving a region limit also turns regions on, so --max-regions alone yields regions without
    // --regions.
    d.table(ranvique::OPT_MAX_REGIONS, [](arguments &a, const ranvique::option_value &v) {
        a.max_regions = static_cast<size_t>(v.whole);
        a.regions = true;
    });
    // Repeatable: each --ignore appends one rectangle, in order.
    d.table(ranvique::OPT_IGNORE, [](arguments &a, const ranvique::option_value &v) { a.ignore.push_back(v.rect); });
    // The text the value points to lives until the store returns.
    d.table(ranvique::OPT_MASK, [](arguments &a, const ranvique::option_value &v) {
        a.mask = v.text;
        a.mask_set = true;
    });
    d.table(ranvique::OPT_SIZE_POLICY, [](arguments &a, const ranvique::option_value &v) {
        // The table's choice index is cast to the enum, so the table's choices must follow the
        // enum's order.
        a.sizes = static_cast<ranvique::size_policy>(v.choice);
    });
    d.table(ranvique::OPT_DIFF_STYLE, [](arguments &a, const ranvique::option_value &v) {
        a.style = static_cast<ranvique::diff_style>(v.choice);
    });
    d.table(ranvique::OPT_DIFF_COLOR, [](arguments &a, const ranvique::option_value &v) {
        // Copies three colour channels one by one.
        for (int k = 0; k < 3; ++k) a.diff_colour[k] = v.rgb[k];
    });
    pixel_budget_option(d);
}

// Declared in the comparison group for both batch and dirs, the commands that skip decoding
// identical files.
void decode_identical_option(declarer &d)
{
    d.group(kComparisonGroup);
    d.flag("--decode-identical",
           "decode and compare two files with the same bytes as well, so that a damaged image present on both "
           "sides is an error (default: such a pair is identical from its header alone, with \"decoded\":false)",
           &arguments::decode_identical);
}

// In stats and batch, --hashes is this table flag, while similar declares --hashes as a value
// option.
void hashes_option(declarer &d) { d.table_flag(ranvique::OPT_HASHES, &arguments::hashes); }

void jobs_option(declarer &d)
{
    d.group(kOtherGroup);
    // Bounded from 1 to k_max_jobs; jobs_of falls back to default_jobs only when the stored count
    // is 0.
    d.value<unsigned long long>("-j,--jobs", whole(1, ranvique::k_max_jobs),
                                "pairs (or files) compared at once, 1 to " + std::to_string(ranvique::k_max_jobs) +
                                    " (default: the number of processors)",
                                [](arguments &a, const unsigned long long &v) { a.jobs = static_cast<unsigned>(v); });
}

// Shared by dirs (through folder_options) and similar. Both patterns are repeatable and collected
// in command-line order.
void selection_options(declarer &d)
{
    d.group(kFolderGroup);
    // An empty pattern is refused by text(); no glob syntax is checked here.
    d.value<std::string>("--include", text("GLOB", "a pattern"),
                         "compare only the paths that match GLOB (repeatable)",
                         [](arguments &a, const std::string &g) { a.include.push_back(g); });
    d.value<std::string>("--exclude", text("GLOB", "a pattern"), "leave out the paths that match GLOB (repeatable)",
                         [](arguments &a, const std::string &g) { a.exclude.push_back(g); });
}

// Sets the folder group itself, so it reads the same wherever it is called.
void allow_empty_option(declarer &d)
{
    d.group(kFolderGroup);
    d.flag("--allow-empty",
           "finding no image at all (a pattern that matches nothing, empty folders) is not an error",
           &arguments::allow_empty);
}

// The dirs options. Several of them only make sense together, and dirs' check enforces that after
// parsing (--prune with --update, --report-all with --report).
void folder_options(declarer &d)
{
    selection_options(d);
    d.group(kFolderGroup);
    d.value<std::string>("--mask-dir", text("DIR", "a path"),
                         "a mask at the same relative path under DIR applies to that pair (--mask, when given, to "
                         "pairs without one)",
                         [](arguments &a, const std::string &p) { a.mask_dir = p; });
    d.value<std::string>("--report", text("OUT", "a path"),
                         "write a report folder: report.json, junit.xml, index.html and the images it shows (no "
                         "JSON lines on standard output then)",
                         [](arguments &a, const std::string &p) { a.report = p; });
    d.flag("--report-all", "put the images of passed paths in the report too (with --report)",
           &arguments::report_all);
    d.flag("--allow-new", "new paths (only in ACTUAL) do not fail the run", &arguments::allow_new);
    d.flag("--allow-deleted", "deleted paths (only in BASELINE) do not fail the run", &arguments::allow_deleted);
    allow_empty_option(d);
    d.flag("--update", "copy the actual file over the baseline for changed and new paths", &arguments::update);
    d.flag("--prune", "with --update, also remove deleted paths from the baseline", &arguments::prune);
    // Stores K and N as shard_index and shard_count. shard() has already guaranteed 1 <= K <= N.
    d.value<std::pair<unsigned, unsigned>>("--shard", shard(),
                                           "compare only the K-th of N balanced parts of the sorted paths",
                                           [](arguments &a, const std::pair<unsigned, unsigned> &s) {
                                               a.shard_index = s.first;
                                               a.shard_count = s.second;
                                           });
}

// The options of similar. Here --report and --hashes are value options with their own texts,
// separate from the other commands' options of the same names.
void similar_options(declarer &d)
{
    d.group(kComparisonGroup);
    // Bounded from 0 to k_max_similar_distance; 0 keeps only identical hashes.
    d.value<unsigned long long>(
        "--max-distance", whole(0, ranvique::k_max_similar_distance),
        "images whose perceptual hashes differ in at most N of their 64 bits are alike (0 to " +
            std::to_string(ranvique::k_max_similar_distance) + ", default " +
            std::to_string(ranvique::k_default_similar_distance) + ")",
        [](arguments &a, const unsigned long long &v) { a.max_distance = static_cast<int>(v); });
    d.value<std::string>("--hashes", text("FILE", "a path"),
                         "search the hashes listed in FILE as `ranvique hash` prints them (one a line: 16 "
                         "hexadecimal digits, a tab, the path; '-' is standard input), after the PATHs (repeatable)",
                         [](arguments &a, const std::string &p) { a.hash_lists.push_back(p); });
    d.value<std::string>("--against", text("PATH", "a path"),
                         "report only pairs of a searched image and an image of the reference set: the images under "
                         "folder PATH, or the image file PATH (repeatable)",
                         [](arguments &a, const std::string &p) { a.against.push_back(p); });
    d.value<std::string>("--against-hashes", text("FILE", "a path"),
                         "add the hashes listed in FILE (as --hashes reads them) to the reference set (repeatable)",
                         [](arguments &a, const std::string &p) { a.against_lists.push_back(p); });
    // The call switches the current group to the table group of --max-pixels. The explicit group
    // call after it puts the flags and values that follow back under output.
    pixel_budget_option(d);
    d.group(kOutputGroup);
    d.flag("--pairs",
           "print one JSON line per pair of alike images, {\"a\":PATH,\"b\":PATH,\"distance\":N}, instead of one "
           "per group",
           &arguments::pairs);
    d.value<std::string>("--report", text("DIR", "a path"),
                         "also write a page of the groups into DIR: index.html and the images it shows (DIR must "
                         "be empty, missing, or hold an earlier report)",
                         [](arguments &a, const std::string &p) { a.report = p; });
    // Resets the group to folder, so --include, --exclude and --allow-empty fall under it in
    // similar too.
    selection_options(d);
    allow_empty_option(d);
}

// ---- the commands ----

const char kPairExit[] = "exit status: 0 pass, 1 a gate failed, 2 error";
const char kHashExit[] = "exit status: 0 every file hashed, 2 error";
const char kApproveExit[] = "exit status: 0 every path approved (or already passed), 2 error";
const char kSimilarExit[] = "exit status: 0 no images alike, 1 some images alike, 2 error (also when a file could "
                            "not be hashed, after the others were searched)";
const char kFolderExit[] =
    "exit status: 0 every path passed or was allowed, 1 something changed, appeared or vanished, 2 error";

// Requires exactly n positional paths. For example stats with one path says "stats needs 2 paths
// (A B), given 1".
void need_paths(const arguments &a, size_t n, const char *names)
{
    if (a.positional.size() != n)
        throw usage_error(a.command + " needs " + std::to_string(n) + " paths (" + names + "), given " +
                          std::to_string(a.positional.size()));
}

// One row per command. text feeds the help; declare adds the options through a declarer; check
// runs last in finish, after leftovers and exclusions have been refused.
struct command {
    // Its name becomes the subcommand name, and the help registry keeps a pointer to this text, so
    // the row must outlive the parser.
    command_text text;
    void (*declare)(declarer &);
    void (*check)(const arguments &);
};

// Each subcommand is created in this order, which is also the order the help lists them in.
const command kCommands[] = {
    {{"similarity", "A B", "Prints the pixel similarity of B to A, from 0 to 100.", kPairExit},
     [](declarer &d) {
         // Gates first, then the comparison options, so each group gathers the same options in the
         // same order for every pair command.
         gate_options(d);
         comparison_options(d);
     },
     [](const arguments &a) { need_paths(a, 2, "A B"); }},
    {{"stats", "A B",
      "Prints the comparison of B to A as one line of JSON: identical, similarity (two decimals), "
      "different_pixels, total_pixels, and ignored_pixels when areas are ignored; antialiased_pixels with "
      "--antialiasing, shifted_pixels with --shift, padded (true) with primary_width, primary_height, "
      "secondary_width and secondary_height when two sizes were padded, region_count and regions with "
      "--regions or a region gate.",
      kPairExit},
     [](declarer &d) {
         gate_options(d);
         comparison_options(d);
         // A table flag here, unlike the value option of the same name in similar.
         hashes_option(d);
     },
     [](const arguments &a) { need_paths(a, 2, "A B"); }},
    {{"perceptual", "A B",
      "Prints the perceptual score of A and B, from 0 to 100, from each file's 64-bit perceptual hash (any two "
      "sizes compare directly).",
      kPairExit},
     [](declarer &d) {
         gate_options(d);
         // perceptual takes no comparison options, only the gates and the pixel budget, because it
         // compares hashes and not pixels.
         pixel_budget_option(d);
     },
     [](const arguments &a) { need_paths(a, 2, "A B"); }},
    {{"diff", "A B OUT",
      "Writes the difference image of B against A to OUT (PNG, or BMP or JPEG by its extension) and prints OUT. "
      "OUT may not be A, B or the mask.",
      kPairExit},
     [](declarer &d) {
         gate_options(d);
         comparison_options(d);
     },
     [](const arguments &a) { need_paths(a, 3, "A B OUT"); }},
    {{"batch", "[LIST]",
      "Compares the pairs listed in LIST (standard input when absent or '-'): one pair a line, tab-separated "
      "PRIMARY, SECONDARY, an optional diff OUT (may be empty) and an optional MASK. Prints one JSON object a "
      "line, in input order.",
      kPairExit},
     [](declarer &d) {
         gate_options(d);
         comparison_options(d);
         decode_identical_option(d);
         hashes_option(d);
         // Declared after hashes_option without a group call, so it falls under whichever group
         // the --hashes table entry set.
         d.flag("--diff-only-changed",
                "write a pair's difference image only when some pixel differs beyond the tolerance or a gate "
                "fails; diff_written says whether it was",
                &arguments::diff_only_changed);
         jobs_option(d);
     },
     [](const arguments &a) {
         // No path reads the list from standard input, so only a second path is refused.
         if (a.positional.size() > 1) throw usage_error("batch takes at most one LIST");
     }},
    {{"hash", "FILE...",
      "Prints each file's 64-bit perceptual hash as 16 hexadecimal digits (bit k worth 2^k), a tab and the path.",
      kHashExit},
     [](declarer &d) {
         pixel_budget_option(d);
         jobs_option(d);
     },
     [](const arguments &a) {
         // One path or more is accepted; there is no upper limit.
         if (a.positional.empty()) throw usage_error("hash needs at least one FILE");
     }},
    {{"dirs", "BASELINE ACTUAL",
      "Compares two folders of images path by path: one JSON object a line on standard output (or a report "
      "folder with --report), the summary on standard error.",
      kFolderExit},
     [](declarer &d) {
         gate_options(d);
         comparison_options(d);
         decode_identical_option(d);
         folder_options(d);
         jobs_option(d);
     },
     [](const arguments &a) {
         // Checks the path count first, then the option pairs that need a partner.
         if (a.positional.size() != 2)
             throw usage_error("dirs needs 2 folders (BASELINE ACTUAL), given " + std::to_string(a.positional.size()));
         // --prune works only together with --update.
         if (a.prune && !a.update) throw usage_error("--prune works with --update only");
         // --report-all works only together with --report, tested by the report path not being
         // empty.
         if (a.report_all && a.report.empty()) throw usage_error("--report-all works with --report only");
     }},
    {{"merge-reports", "OUT REPORT...", "Merges the report folders of several shards (dirs --shard) into OUT.",
      kFolderExit},
     [](declarer &d) {
         d.group(kFolderGroup);
         d.flag("--allow-incomplete",
                "merge reports that are not every shard of one run once (shards missing or given twice, of "
                "different counts, or with whole runs' reports)",
                &arguments::allow_incomplete);
     },
     [](const arguments &a) {
         // OUT plus at least one REPORT, so at least two paths.
         if (a.positional.size() < 2)
             throw usage_error("merge-reports needs OUT and at least one REPORT folder, given " +
                               std::to_string(a.positional.size()) + " paths");
     }},
    {{"approve", "REPORT_DIR PATH...",
      "Makes the baseline equal to the actual for the named paths of the report in REPORT_DIR (dirs --report): a "
      "changed or new path's actual file is copied over its baseline file, a deleted path's baseline file is "
      "removed, each file written whole or not at all. Prints one line per path: \"approved changed: PATH\", "
      "\"approved new: PATH\", \"approved deleted: PATH\", \"already approved: PATH\" (its baseline already is the "
      "actual the report recorded) or \"already passed: PATH\". Refuses, writing nothing, a path not in the report or "
      "in error, and any file that is not the one the report compared. Writes only into the folders the report "
      "compared, wherever it runs; a baseline file that is a link is written through when the link leads inside the "
      "baseline folder, and refused otherwise.",
      kApproveExit},
     [](declarer &d) {
         d.group(kFolderGroup);
         d.flag("--all-changed", "approve every changed, new and deleted path of the report (no PATH then)",
                &arguments::all_changed);
         d.value<std::string>("--run", text("ID", "a run identity"),
                              "approve only when the report is still of run ID (the page's command gives it): a "
                              "report folder that a later run overwrote is refused",
                              [](arguments &a, const std::string &id) { a.run = id; });
     },
     [](const arguments &a) {
         // The report folder is always the first path.
         if (a.positional.empty()) throw usage_error("approve needs REPORT_DIR");
         // --all-changed and named paths are alternatives: exactly one of them must be present.
         if (a.all_changed && a.positional.size() > 1)
             throw usage_error("approve takes PATH... or --all-changed, not both");
         if (!a.all_changed && a.positional.size() < 2)
             throw usage_error("approve needs at least one PATH (or --all-changed)");
     }},
    {{"similar", "PATH...",
      "Finds the images that look alike: every pair whose 64-bit perceptual hashes (as `ranvique hash` prints "
      "them) differ in at most --max-distance bits. PATHs are image files and folders (walked as dirs walks them), "
      "each file read once. Prints one JSON line per group of alike images, "
      "{\"members\":[{\"path\":P,\"hash\":H,\"distance\":N},...]}, groups in the order of their first member, "
      "members in input order (PATHs in the order given, a folder's files sorted by relative path, then the "
      "--hashes lines), distance to the group's first member. A group is a connected component of the pairs: "
      "groups chain, so a~b and b~c put a and c in one group even when a and c are far apart (--pairs lists the "
      "pairs themselves). The summary goes to standard error.",
      kSimilarExit},
     [](declarer &d) {
         similar_options(d);
         jobs_option(d);
     },
     [](const arguments &a) {
         // Paths can be replaced wholly by hash lists, so only both missing is refused.
         if (a.positional.empty() && a.hash_lists.empty())
             throw usage_error("similar needs at least one PATH or --hashes FILE");
     }},
};

// The defaults of the table's options that the command line keeps in
// `arguments`, as the table declares them.
void table_defaults(arguments &a)
{
    using ranvique::k_option_table;
    // Seeds the fields that the table options fill from the table's own defaults before parsing,
    // so an option that is not given keeps the engine's default.
    a.tolerance = static_cast<int>(k_option_table[ranvique::OPT_TOLERANCE].default_int);
    a.shift = static_cast<int>(k_option_table[ranvique::OPT_SHIFT].default_int);
    a.max_regions = static_cast<size_t>(k_option_table[ranvique::OPT_MAX_REGIONS].default_int);
    a.max_pixels = k_option_table[ranvique::OPT_MAX_PIXELS].default_int;
    a.sizes = static_cast<ranvique::size_policy>(k_option_table[ranvique::OPT_SIZE_POLICY].default_choice);
    a.style = static_cast<ranvique::diff_style>(k_option_table[ranvique::OPT_DIFF_STYLE].default_choice);
    const ranvique::option_decl &colour = k_option_table[ranvique::OPT_DIFF_COLOR];
    ranvique::option_value v;
    // The colour default is text and goes through the same reader as a given value. If that read
    // fails, diff_colour keeps whatever the arguments record began with.
    if (ranvique::read_option_value(colour, colour.default_text, &v, nullptr, 0))
        for (int k = 0; k < 3; ++k) a.diff_colour[k] = v.rgb[k];
}

// ---- one pass over the arguments ----

// The program with every command declared, filling `a` as it parses.
class parser {
  public:
    // Builds the whole program, with every command and option, before any parse. args_ is kept by
    // reference for the preparse callback and failure, so the vector must outlive the parser.
    explicit parser(const std::vector<std::string> &args) : args_(args)
    {
        // Must come before parsing, because stores during the parse overwrite these defaults.
        table_defaults(a_);
        app_.name("ranvique");
        app_.description(kProgramDescription);
        app_.formatter(std::make_shared<help_formatter>(&help_));
        // Every parse error goes through failure, which rewrites the message and adds the usage.
        app_.failure_message([this](const CLI::App *app, const CLI::Error &e) { return failure(app, e); });
        // Unknown arguments are kept in remaining() instead of failing at once, so finish and
        // no_command can word the message.
        app_.allow_extras();
        // "/x" is a path on every system: CLI11 would read it as an option on Windows.
        app_.allow_windows_style_options(false);
        // Zero commands are let through here; finish refuses that with its own message, and more
        // than one command is not allowed.
        app_.require_subcommand(0, 1);
        // No help flag yet: a command made now would copy the program's.
        // Each gets its own, last among its other options.
        app_.set_help_flag();
        // Each command gets its own subcommand, help entry, check and declarer. All the declarers
        // share the one arguments record, name sets and given bits.
        for (const command &c : kCommands) {
            CLI::App *sub = app_.add_subcommand(c.text.name, c.text.summary);
            sub->allow_windows_style_options(false);
            help_.commands[sub] = &c.text;
            // Keyed by the subcommand, so finish can look up the check of whichever command was
            // read.
            checks_[sub] = c.check;
            declarer d(sub, a_, help_, names_, given_);
            c.declare(d);
            d.help_and_version();
            // Paths: all that is not an option. A count this large keeps
            // the command reading after `--` (CLI11 hands what follows
            // `--` back to the program once a command has its paths).
            arguments &a = a_;
            // A single hidden catch-all for positionals. Each callback replaces positional, so
            // only the last batch handed back is kept.
            sub->add_option("paths",
                            [&a](const CLI::results_t &results) {
                                a.positional.clear();
                                for (const std::string &r : results) a.positional.push_back(arg_out(r));
                                return true;
                            })
                ->expected(1 << 29, 1 << 29)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                ->group("");
            sub->preparse_callback([this, sub](size_t left) {
                // CLI11 parses a reversed vector and reports how many arguments are left. The
                // command's index in args_ is therefore size - 1 - left; for {"--tolerance", "3",
                // "stats", "a", "b"} that gives 5 - 1 - 2 = 2.
                command_at_ = args_.size() - 1 - left;
                a_.command = sub->get_name();
                // Runs before the command's options are read, so an inline-value misuse is refused
                // before CLI11 could misread it.
                refuse_inline_values(sub);
            });
        }
        // The program-level help and version are added last, after every subcommand exists, so
        // none of them copies these.
        declarer program(&app_, a_, help_, names_, given_);
        program.help_and_version();
    }

    CLI::App &app() { return app_; }
    const arguments &result() const { return a_; }
    // Where the command stood in the arguments, once one was read (CLI11
    // reads a command after `--` too, without counting it as given).
    bool command_read() const { return !a_.command.empty(); }
    size_t command_at() const { return command_at_; }

    // Returns the command parsed, or nullptr; at most one can be present.
    CLI::App *command_app()
    {
        std::vector<CLI::App *> subs = app_.get_subcommands();
        return subs.empty() ? nullptr : subs.front();
    }

    // After a parse that returned: what was left over, and the command's own checks.
    void finish()
    {
        // With no command, no_command picks the most helpful message from the leftovers.
        CLI::App *command = command_app();
        if (command == nullptr) throw usage_error(no_command());
        // The command's leftovers are checked before the program's. The first one found decides
        // the message and throws.
        for (const CLI::App *from : {static_cast<const CLI::App *>(command), static_cast<const CLI::App *>(&app_)})
            for (const std::string &left : from->remaining()) {
                // A bare "--" that CLI11 hands back is not an error.
                if (left == "--") continue;
                const std::string name = option_name(left);
                if (name.empty()) throw usage_error("unexpected argument '" + arg_out(left) + "'");
                // The name exists under some other command, so the message names the command that
                // was used.
                if (names_.known(name)) throw usage_error(name + " is not an option of " + a_.command);
                throw usage_error("unknown option '" + arg_out(left) + "'");
            }
        // Exclusions come before the command's own check, so a conflict is reported before a wrong
        // path count.
        check_exclusions();
        checks_.at(command)(a_);
    }

  private:
    // Two options of the table given together that exclude each other: the
    // one that says why is named first.
    void check_exclusions() const
    {
        // Checks every pair of table options once, i before j. The first pair found that is both
        // given and exclusive throws, so only one conflict is reported.
        for (size_t i = 0; i < ranvique::OPTION_COUNT; ++i)
            for (size_t j = i + 1; j < ranvique::OPTION_COUNT; ++j) {
                const ranvique::option_decl &a = ranvique::k_option_table[i], &b = ranvique::k_option_table[j];
                if (!given_[i] || !given_[j] || !ranvique::excludes(a, b)) continue;
                // Named first is the option that carries a reason. If a has none and b has one, b
                // goes first; otherwise a goes first.
                const ranvique::option_decl &first = b.excludes_why[0] && !a.excludes_why[0] ? b : a;
                const ranvique::option_decl &second = &first == &a ? b : a;
                std::string message = "--" + std::string(first.name) + " and --" + second.name + " exclude each other";
                // The reason is appended only when the first option has one, for example "--x and
                // --y exclude each other: why".
                if (first.excludes_why[0]) message += ": " + std::string(first.excludes_why);
                throw usage_error(message);
            }
    }

    // The option name of an argument that looks like one: "--name" (before
    // any '=') or "-x"; empty for any other argument.
    static std::string option_name(const std::string &arg)
    {
        // "--tolerance=3" gives "--tolerance", "--mask" stays as it is, and "--" alone falls
        // through because it has only two characters.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) return arg.substr(0, arg.find('='));
        // A short option keeps only its dash and letter, so "-j4" gives "-j". A lone "-", which
        // can stand for standard input, gives "".
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') return arg.substr(0, 2);
        return "";
    }

    // Without a command: the first word that is no option (nor an option's
    // value) names an unknown command; an unknown option is named as such.
    std::string no_command() const
    {
        // Walks the program-level leftovers in order and stops at the first that explains the
        // failure.
        const std::vector<std::string> left = app_.remaining();
        for (size_t i = 0; i < left.size(); ++i) {
            const std::string name = option_name(left[i]);
            if (left[i] == "--") continue;
            // The first word that is no option and no option's value is taken as the command the
            // user meant.
            if (name.empty()) return "unknown command '" + arg_out(left[i]) + "'";
            if (!names_.known(name)) return "unknown option '" + arg_out(left[i]) + "'";
            // A valued option written as a bare name, such as "-j 4" but not "-j4" or "--jobs=4",
            // takes the next word as its value, so that word is skipped.
            if (names_.valued.count(name) && left[i].find('=') == std::string::npos && left[i].size() == name.size())
                ++i;
        }
        // Everything left was a known option or its value, so simply no command was given.
        return "no command given";
    }

    // CLI11 reads `--name=` as `--name` and takes the next argument for its
    // value, and lets `--flag=yes` set a flag: both are refused here.
    void refuse_inline_values(const CLI::App *command) const
    {
        // Scans the whole command line, including the words before the command, and stops at "--",
        // after which everything is a path.
        for (const std::string &arg : args_) {
            if (arg == "--") return;
            const size_t eq = arg.find('=');
            // Only long options written with '=' are checked.
            if (arg.compare(0, 2, "--") != 0 || eq == std::string::npos) continue;
            const std::string name = arg.substr(0, eq);
            // A name may be a flag of one command and take a value in another (--hashes).
            const CLI::Option *own = command->get_option_no_throw(name);
            // A name the command lacks is left for finish to report.
            if (!own) continue;
            // A maximum of zero expected values marks a flag, so "--regions=yes" is refused.
            if (own->get_expected_max() == 0) throw usage_error(name + " takes no value");
            // An empty inline value such as "--tolerance=" is refused instead of letting CLI11
            // take the next argument as the value.
            if (eq + 1 == arg.size()) throw usage_error(name + " needs a value");
        }
    }

    // The message of a failed parse, then the usage.
    std::string failure(const CLI::App *app, const CLI::Error &e) const
    {
        std::string message = e.what();
        // Only the first ": " is replaced, so "--tolerance: needs ..." becomes "--tolerance needs
        // ..." and any colon inside the quoted text stays.
        if (dynamic_cast<const CLI::ValidationError *>(&e) != nullptr) {
            // CLI11 writes "NAME: <validator's text>"; the host writes "NAME needs ...".
            const size_t colon = message.find(": ");
            if (colon != std::string::npos) message.replace(colon, 2, " ");
        } else if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr && !args_.empty() &&
                   names_.valued.count(arg_out(args_.back())) > 0) {
            // The only option that can lack its value is the last argument.
            message = arg_out(args_.back()) + " needs a value";
        }
        // When a command was read, the usage and the closing hint are those of that command, for
        // example "(ranvique stats --help tells more)".
        std::vector<CLI::App *> subs = app->get_subcommands();
        const CLI::App *command = subs.empty() ? nullptr : subs.front();
        // Falls back to no usage when the formatter is not the help_formatter installed in the
        // constructor.
        const auto *formatter = dynamic_cast<const help_formatter *>(app->get_formatter().get());
        const std::string usage = formatter != nullptr ? formatter->usage(app, command) : std::string();
        return "ranvique: " + message + "\n" + usage + "(ranvique " + (command ? command->get_name() + " " : "") +
               "--help tells more)\n";
    }

    const std::vector<std::string> &args_;
    CLI::App app_;
    arguments a_;
    help_registry help_;
    known_names names_;
    table_given given_;
    // Filled once per command in the constructor. finish uses at() to look up the check of the
    // command parsed.
    std::map<const CLI::App *, void (*)(const arguments &)> checks_;
    // Meaningful only when command_read() is true; it is 0 otherwise.
    size_t command_at_ = 0;
};

}  // namespace

// Parses argv into *a. It returns true on success. Otherwise it returns false with *status set to
// kPass for help or version and kError for any error, after CLI11 has printed the message.
bool read_command_line(int argc, char **argv, arguments *a, int *status)
{
    std::vector<std::string> args;
    // argv[0] is skipped, and "++" is mapped to its marker before CLI11 sees it.
    for (int i = 1; i < argc; ++i) args.push_back(arg_in(argv[i]));
    // At most two passes. The second has the command first, so command_at is 0 and the reorder
    // never repeats.
    for (int pass = 0;; ++pass) {
        // A fresh parser each pass, so no stored value, given bit or positional carries over from
        // the first reading.
        parser p(args);
        // The vector form of CLI11's parse consumes arguments from the back, so the list is handed
        // over reversed.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            p.app().parse(reversed);
            if (pass == 0 && p.command_read() && p.command_at() > 0) {
                // Arguments before the command (options, paths, `--`) belong
                // to it: read again with them right after the command.
                std::vector<std::string> moved;
                // The reorder puts the command first, then what preceded it, then what followed.
                // {"-j", "2", "hash", "f"} becomes {"hash", "-j", "2", "f"}.
                moved.push_back(args[p.command_at()]);
                moved.insert(moved.end(), args.begin(), args.begin() + static_cast<long>(p.command_at()));
                moved.insert(moved.end(), args.begin() + static_cast<long>(p.command_at()) + 1, args.end());
                args = std::move(moved);
                continue;
            }
            // Only a parse that returned reaches finish. Its usage errors are caught below like
            // CLI11's own.
            p.finish();
            *a = p.result();
            return true;
        } catch (const CLI::ParseError &e) {
            *status = p.app().exit(e) == 0 ? kPass : kError;
            return false;
        }
    }
}

// Copies the fields the engine uses. ignore and mask_path point into a, so a must outlive the
// result and keep those fields unchanged while it is used.
ranvique::compare_options core_options(const arguments &a)
{
    ranvique::compare_options o;
    o.tolerance = a.tolerance;
    o.threshold = a.threshold;
    o.antialiasing = a.antialiasing;
    o.shift = a.shift;
    // An empty ignore list passes nullptr with a count of 0 instead of a vector's data pointer.
    o.ignore = a.ignore.empty() ? nullptr : a.ignore.data();
    o.ignore_count = a.ignore.size();
    // The mask path is passed only when --mask was given, tested by mask_set and not by the text.
    o.mask_path = a.mask_set ? a.mask.c_str() : nullptr;
    o.sizes = a.sizes;
    o.style = a.style;
    for (int k = 0; k < 3; ++k) o.diff_colour[k] = a.diff_colour[k];
    o.max_pixels = a.max_pixels;
    return o;
}

// A stored count of 0 falls back to default_jobs; --jobs itself accepts only 1 and up.
unsigned jobs_of(const arguments &a) { return a.jobs > 0 ? a.jobs : ranvique::default_jobs(); }

}  // namespace cli
