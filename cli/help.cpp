// Layout of the help texts. The words come from the declarations in
// options.cpp; here they are set in columns and wrapped.
#include "help.h"

#include <vector>

namespace cli {

// The group titles are also the names options are filed under, so an option's group must match one
// of these strings exactly to appear in a command's help.
const char kGatesGroup[] = "gates (each is computed when the command does not print it)";
const char kComparisonGroup[] = "comparison options";
const char kOutputGroup[] = "output options";
const char kFolderGroup[] = "folder options";
const char kOtherGroup[] = "other options";

const char kProgramDescription[] =
    "Compares image files (JPEG, PNG, BMP, PSD, TGA, GIF, HDR, PIC, PGM/PPM). Each file is decoded once per "
    "comparison; every answer of a pair comes from that.";

namespace {

// With kColumn at 24, a description gets 55 columns per line.
constexpr size_t kWidth = 79;   // longest line
constexpr size_t kColumn = 24;  // where descriptions start

// Notes printed under a group, after its options, for the commands that
// take the option they explain.
struct group_note {
    const char *group;
    const char *option;
    const char *note;
};

const group_note kGroupNotes[] = {
    {kComparisonGroup, "--ignore",
     "Ignored pixels (rectangles and mask together, each pixel once) count in neither the differing pixels nor "
     "the similarity; they are counted as ignored_pixels and drawn blue (0,0,255) in the faded difference image. "
     "A canvas ignored everywhere scores 100."},
    {kFolderGroup, "--include",
     "GLOB: * is any run of characters but '/', ? one character but '/', [abc], [a-z] and [!abc] a class, ** as "
     "a whole segment any number of folders (also none), \\x the character x. A pattern without '/' is matched "
     "against the file name alone (*.png matches in every folder), one with '/' against the whole relative path "
     "(shots/**, **/dark/*.png). A path counts when it matches some --include (or none is given) and no "
     "--exclude."},
};

// Groups missing from this list are never shown on a command's page, even when options are filed
// under them.
const char *const kGroupOrder[] = {kGatesGroup, kComparisonGroup, kOutputGroup, kFolderGroup, kOtherGroup};

// The end-of-options marker is no option of CLI11's; every command takes it.
const char kDoubleDashText[] = "what follows are paths, even when they start with '-'";

// Words of text filled into lines of at most kWidth characters, the first
// continuing a line that already holds `used` characters, the others
// starting at column `indent`.
std::string fill(const std::string &text, size_t used, size_t indent)
{
    std::string out;
    size_t column = used;
    size_t start = 0;
    bool first_word = true;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Words are split on single spaces; consecutive spaces give empty words, which are
        // skipped, so runs of spaces collapse to one.
        if (word.empty()) continue;
        // The first word is never wrapped, so a word longer than the line still appears. Example:
        // used 24, column 76, word "image" (5) gives 76 + 1 + 5 = 82 > 79, so it starts a new line
        // at indent.
        if (!first_word && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first_word) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first_word = false;
    }
    return out;
}

// "  LEFT" then the description from kColumn (on the next line when LEFT
// reaches into that column).
std::string entry(const std::string &left, const std::string &text)
{
    std::string out = "  " + left;
    // With kColumn 24, a left part of up to 20 characters (22 with the indent) stays on the line,
    // padded to column 24; a longer one moves the description to the next line.
    if (out.size() + 2 > kColumn) out += "\n" + std::string(kColumn, ' ');
    else out += std::string(kColumn - out.size(), ' ');
    return out + fill(text, kColumn, kColumn) + "\n";
}

// A paragraph of text from column 0.
std::string paragraph(const std::string &text) { return fill(text, 0, 0) + "\n"; }

std::string option_left(const CLI::Option *opt, const std::string &names)
{
    // A flag, having no value size or no type name, shows only its names; otherwise its type name
    // follows the names.
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return names;
    return names + " " + opt->get_type_name();
}

}  // namespace

std::string help_formatter::usage(const CLI::App *program, const CLI::App *command) const
{
    auto line = [](const command_text &t) { return std::string("ranvique ") + t.name + " " + t.synopsis + " [OPTIONS]\n"; };
    // A command the registry knows gets its one usage line; an unknown one falls through to the
    // program's full list.
    if (command != nullptr) {
        auto found = registry_->commands.find(command);
        if (found != registry_->commands.end()) return "usage: " + line(*found->second);
    }
    std::string out;
    for (const CLI::App *sub : program->get_subcommands({})) {
        auto found = registry_->commands.find(sub);
        // Subcommands absent from the registry are skipped here and in the command list, so they
        // stay hidden.
        if (found == registry_->commands.end()) continue;
        out += (out.empty() ? "usage: " : "       ") + line(*found->second);
    }
    out += "       ranvique COMMAND --help\n";
    out += "       ranvique --help | --version\n";
    return out;
}

std::string help_formatter::make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const
{
    // The root app, which has no parent, gets the program page; every subcommand gets its own
    // page.
    return app->get_parent() == nullptr ? program_help(app) : command_help(app);
}

std::string help_formatter::program_help(const CLI::App *program) const
{
    std::string out = usage(program, nullptr) + "\n" + paragraph(program->get_description()) + "\ncommands:\n";
    for (const CLI::App *sub : program->get_subcommands({})) {
        auto found = registry_->commands.find(sub);
        if (found == registry_->commands.end()) continue;
        out += entry(std::string(found->second->name) + " " + found->second->synopsis, found->second->summary);
    }
    out += "\noptions:\n";
    // Program options are listed flat, without the group headings a command page uses.
    for (const CLI::Option *opt : program->get_options()) {
        auto shown = registry_->shown.find(opt);
        if (shown != registry_->shown.end()) out += entry(option_left(opt, shown->second), opt->get_description());
    }
    out += entry("--", kDoubleDashText);
    out += "\n" + paragraph("Each command has its own options: ranvique COMMAND --help lists them.") +
           "\nexit status: 0 pass, 1 a gate failed, 2 error\n";
    return out;
}

std::string help_formatter::command_help(const CLI::App *command) const
{
    auto found = registry_->commands.find(command);
    // A command outside the registry falls back to CLI11's stock help layout.
    if (found == registry_->commands.end()) return CLI::Formatter::make_help(command, "", CLI::AppFormatMode::Normal);
    const command_text &text = *found->second;
    std::string out = usage(command->get_parent(), command) + "\n" + paragraph(text.summary);
    for (const char *group : kGroupOrder) {
        std::string lines;
        for (const CLI::Option *opt : command->get_options()) {
            auto shown = registry_->shown.find(opt);
            if (opt->get_group() == group && shown != registry_->shown.end())
                lines += entry(option_left(opt, shown->second), opt->get_description());
        }
        // The "--" entry is added to the other group before the emptiness check, so that group
        // always prints even with no option of its own.
        if (group == kOtherGroup) lines += entry("--", kDoubleDashText);
        if (lines.empty()) continue;
        out += "\n" + std::string(group) + ":\n" + lines;
        // n.group == group compares pointers; it holds because kGroupNotes and kGroupOrder both
        // use the same group arrays. A note is printed only if the command has its option.
        for (const group_note &n : kGroupNotes)
            if (n.group == group && command->get_option_no_throw(n.option) != nullptr)
                out += "\n  " + fill(n.note, 2, 2) + "\n";
    }
    // The page ends with the command's own exit-status text.
    return out + "\n" + paragraph(text.exit_status);
}

}  // namespace cli
