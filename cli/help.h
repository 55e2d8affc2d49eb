// The help texts of the ranvique host: `ranvique --help`, each command's
// `--help`, and the usage lines that a bad command line is answered with.
// Drawn from the CLI11 declaration of the commands (options.cpp): an option
// shows its names, its value and its description as declared there.
#ifndef RANVIQUE_CLI_HELP_H
#define RANVIQUE_CLI_HELP_H

#include <map>
#include <string>

#include <CLI/CLI.hpp>

namespace cli {

// Option groups, in the order a command's help shows them.
extern const char kGatesGroup[];
extern const char kComparisonGroup[];
extern const char kOutputGroup[];
extern const char kFolderGroup[];
extern const char kOtherGroup[];

// What the help says about a command.
struct command_text {
    const char *name;
    const char *synopsis;     // its arguments: "A B OUT"
    const char *summary;      // one or two sentences: the command list and the top of its page
    const char *exit_status;  // "exit status: ..."
};

// What the help needs to know beyond CLI11's records.
struct help_registry {
    // Options that help shows, with their names as shown ("-j, --jobs").
    // An option that is another name of a shown one is not listed.
    std::map<const CLI::Option *, std::string> shown;
    std::map<const CLI::App *, const command_text *> commands;
};

// CLI11's help formatter, laid out as the host's help: usage, summary,
// option groups with their notes, exit status.
class help_formatter : public CLI::Formatter {
  public:
    explicit help_formatter(const help_registry *registry) : registry_(registry) {}
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override;

    // The usage lines of a command, or of the program when command is null.
    std::string usage(const CLI::App *program, const CLI::App *command) const;

  private:
    std::string program_help(const CLI::App *program) const;
    std::string command_help(const CLI::App *command) const;

    const help_registry *registry_;
};

// The program's description at the top of `ranvique --help`.
extern const char kProgramDescription[];

}  // namespace cli

#endif  // RANVIQUE_CLI_HELP_H
