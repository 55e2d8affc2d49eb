// The options of one comparison, each declared once: its name (as on the
// command line, without the dashes), the kind of value it takes, its bounds,
// its default, its help, the commands that take it and the options it
// excludes. The engine's C API walks this table; so can any host.
//
// Values are read from text exactly as the command line reads them: whole
// numbers in decimal digits only, scores and the threshold as decimal numbers
// (no sign, no hexadecimal, no inf or nan), an on/off option as exactly
// `true` or `false`. Private to this project, like ranvique_core.h.
#ifndef RANVIQUE_OPTION_TABLE_H
#define RANVIQUE_OPTION_TABLE_H

#include <cstddef>
#include <cstdint>

#include "ranvique_core.h"

namespace ranvique {

enum option_kind {
    OPTION_BOOL = 0,        // true or false
    OPTION_INT = 1,         // a whole number from int_min to int_max
    OPTION_DOUBLE = 2,      // a decimal number from real_min to real_max
    OPTION_TEXT = 3,        // any text but the empty one (a path)
    OPTION_CHOICE = 4,      // one of the words in `choices`
    OPTION_COLOUR = 5,      // RRGGBB in hexadecimal, '#' allowed before it
    OPTION_RECTANGLES = 6   // X,Y,W,H, repeatable: each value adds one rectangle
};

// The commands of the command line, as bits.
enum option_command : unsigned {
    COMMAND_SIMILARITY = 1u << 0,
    COMMAND_STATS = 1u << 1,
    COMMAND_PERCEPTUAL = 1u << 2,
    COMMAND_DIFF = 1u << 3,
    COMMAND_BATCH = 1u << 4,
    COMMAND_HASH = 1u << 5,
    COMMAND_DIRS = 1u << 6
};

// Where an option shows in the command line's help.
enum option_group { GROUP_GATES = 0, GROUP_COMPARISON = 1, GROUP_OUTPUT = 2 };

// Which field of a comparison an option sets (the table's order).
enum option_id {
    OPT_MIN_SIMILARITY,
    OPT_MAX_DIFFERENT_PIXELS,
    OPT_MIN_PERCEPTUAL,
    OPT_MAX_REGION_PIXELS,
    OPT_TOLERANCE,
    OPT_THRESHOLD,
    OPT_ANTIALIASING,
    OPT_SHIFT,
    OPT_REGIONS,
    OPT_MAX_REGIONS,
    OPT_IGNORE,
    OPT_MASK,
    OPT_SIZE_POLICY,
    OPT_DIFF_STYLE,
    OPT_DIFF_COLOR,
    OPT_MAX_PIXELS,
    OPT_HASHES,
    OPTION_COUNT
};

// A score option (min-similarity, min-perceptual) is read as a float, as
// scores are printed, so that a printed score reads back as the same float;
// the threshold is read as a double.
enum option_precision { PRECISION_DOUBLE = 0, PRECISION_FLOAT = 1 };

struct option_decl {
    option_id id;
    const char *name;
    option_kind kind;
    option_group group;
    const char *value_name;  // the value in the help: "N", "P", "T", "X,Y,W,H", "FILE"; "" for an on/off option
    const char *accepts;     // what a refused value is told: "<name> needs <accepts>, not '<text>'"
    uint64_t int_min, int_max;
    double real_min, real_max;
    option_precision precision;
    const char *choices;         // OPTION_CHOICE: the words, '|' between them; else ""
    const char *default_text;    // the default as a value would be written; "" when the option is off until set
    bool default_bool;
    uint64_t default_int;
    double default_real;
    int default_choice;          // index into choices
    const char *help;
    unsigned commands;           // option_command bits
    const char *excludes;        // names of options it cannot be given with, ' ' between them; "" for none
    const char *excludes_why;    // why, for the message; "" on the option that is not named first
};

extern const option_decl k_option_table[OPTION_COUNT];

// The default of max-pixels (the hosts' pixel budget, which the verdict
// module names k_default_max_pixels).
constexpr uint64_t k_table_max_pixels = 100000000;

// The declaration of a name (without dashes), or null.
const option_decl *find_option(const char *name);

// A value read from text.
struct option_value {
    bool flag = false;
    uint64_t whole = 0;
    double real = 0.0;     // with PRECISION_FLOAT: the float read, widened
    int choice = 0;
    unsigned char rgb[3] = {0, 0, 0};
    ignore_rect rect{0, 0, 0, 0};
    const char *text = nullptr;  // OPTION_TEXT: the text given (not copied)
};

// Reads `text` as the option's value. 1 on success; 0 with
// "<name> needs <accepts>, not '<text>'" in message (`size` bytes, cut to
// fit) when the value is refused, or "<name> needs a value" for a null text.
int read_option_value(const option_decl &option, const char *text, option_value *value, char *message, size_t size);

// Checks a typed value against the option's bounds, with the same message
// as read_option_value gives for its text (the value written in decimal).
int check_whole_value(const option_decl &option, int64_t v, char *message, size_t size);
int check_real_value(const option_decl &option, double v, option_value *value, char *message, size_t size);

// Whether a excludes b (either one declaring it).
bool excludes(const option_decl &a, const option_decl &b);

// The message of two options given together that exclude each other, the
// one that says why named first: "threshold and tolerance exclude each
// other: the threshold replaces the tolerance".
void exclusion_message(const option_decl &a, const option_decl &b, char *message, size_t size);

}  // namespace ranvique

#endif  // RANVIQUE_OPTION_TABLE_H
