/*
 * ranvique-engine: the whole comparison engine of quillmar-ranvique through
 * plain C functions.
 *
 * A host sets options by name on an options object (each option declared
 * once, with its kind, bounds, default and help, which the host can read),
 * compares two images given as files, as encoded bytes in memory or as
 * decoded pixels in memory, and reads every number of the comparison, its
 * changed regions, its verdict under the gates with structured reasons, and
 * the difference image (to a file, or in memory as PNG bytes or RGBA pixels)
 * from an opaque result.
 *
 * Errors: every call that can fail returns a status (enum ranvique_status);
 * the detailed message of a comparison belongs to its result, that of a
 * refused option to its options object, that of a hash to a buffer the
 * caller gives. Nothing is global: the library keeps no state between calls,
 * and any number of threads may call it at once on different objects. An
 * object (options or result) may be read by several threads at once; a call
 * that changes it (a setter, a free) needs it to itself.
 *
 * Paths are narrow (8-bit) NUL-terminated strings handed unchanged to the
 * runtime's file functions. Sizes of records that may grow: a record the
 * caller fills starts with `size`, set to sizeof the record as the caller
 * knows it; a record the library returns carries the size it was built with.
 *
 * This library is separate from the seven-function module (ranvique.h):
 * neither loads the other, and both give the same numbers.
 */
#ifndef RANVIQUE_ENGINE_H
#define RANVIQUE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* RANVIQUE_ENGINE_API marks the exported functions: dllexport while the DLL
 * is being built, dllimport for a Windows host, default visibility on ELF
 * (the library itself builds with hidden visibility). */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(RANVIQUE_ENGINE_BUILDING)
#    define RANVIQUE_ENGINE_API __declspec(dllexport)
#  else
#    define RANVIQUE_ENGINE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define RANVIQUE_ENGINE_API __attribute__((visibility("default")))
#else
#  define RANVIQUE_ENGINE_API
#endif

#define RANVIQUE_ENGINE_VERSION_MAJOR 0
#define RANVIQUE_ENGINE_VERSION_MINOR 1
#define RANVIQUE_ENGINE_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as ranvique_engine_version() returns it. */
#define RANVIQUE_ENGINE_VERSION \
    (RANVIQUE_ENGINE_VERSION_MAJOR * 10000 + RANVIQUE_ENGINE_VERSION_MINOR * 100 + RANVIQUE_ENGINE_VERSION_PATCH)

/*! ranvique_engine_version():
 *  @return the version of the loaded library, MAJOR * 10000 + MINOR * 100 +
 *  PATCH (compare with RANVIQUE_ENGINE_VERSION of the header built against). */
RANVIQUE_ENGINE_API unsigned ranvique_engine_version(void);

/* ---- statuses ---- */

typedef enum ranvique_status {
    RANVIQUE_OK = 0,
    RANVIQUE_BAD_ARGUMENT = 1,     /* a null pointer, a record of a wrong size or kind, pixels that do not fit */
    RANVIQUE_UNKNOWN_OPTION = 2,   /* no option has this name */
    RANVIQUE_BAD_VALUE = 3,        /* the option does not take this value */
    RANVIQUE_EXCLUDED = 4,         /* the option excludes one that is set */
    RANVIQUE_CANNOT_OPEN = 5,      /* a file cannot be opened or read */
    RANVIQUE_CANNOT_DECODE = 6,    /* an image's bytes are not an image the decoder reads */
    RANVIQUE_TOO_LARGE = 7,        /* an image (or the padded canvas) has more pixels than max-pixels */
    RANVIQUE_SIZES_DIFFER = 8,     /* size-policy fail and two sizes: the result holds the sizes and the verdict */
    RANVIQUE_MASK_SIZE = 9,        /* the mask is not of the primary's (or the padded canvas's) size */
    RANVIQUE_CANNOT_WRITE = 10,    /* the difference image cannot be written */
    RANVIQUE_OUT_OF_MEMORY = 11,
    RANVIQUE_NO_DIFFERENCE = 12    /* the result keeps no difference image of that form */
} ranvique_status;

/*! ranvique_status_text():
 *  @return a short lower-case text of a status ("ok", "bad argument", ...),
 *  "unknown status" for any other number. Static storage; never NULL. */
RANVIQUE_ENGINE_API const char *ranvique_status_text(int status);

/* ---- the options, declared once ---- */

typedef enum ranvique_option_kind {
    RANVIQUE_KIND_BOOL = 0,       /* "true" or "false" */
    RANVIQUE_KIND_INT = 1,        /* a whole number, int_min to int_max, decimal digits only */
    RANVIQUE_KIND_DOUBLE = 2,     /* a decimal number, real_min to real_max (no sign, hex, inf or nan) */
    RANVIQUE_KIND_TEXT = 3,       /* any text but the empty one (a path) */
    RANVIQUE_KIND_CHOICE = 4,     /* one of the words of `choices` */
    RANVIQUE_KIND_COLOUR = 5,     /* RRGGBB in hexadecimal, '#' allowed before it */
    RANVIQUE_KIND_RECTANGLES = 6  /* X,Y,W,H; each value set adds one rectangle */
} ranvique_option_kind;

/* The commands of the `ranvique` command line that take an option, as bits. */
#define RANVIQUE_COMMAND_SIMILARITY 0x01u
#define RANVIQUE_COMMAND_STATS 0x02u
#define RANVIQUE_COMMAND_PERCEPTUAL 0x04u
#define RANVIQUE_COMMAND_DIFF 0x08u
#define RANVIQUE_COMMAND_BATCH 0x10u
#define RANVIQUE_COMMAND_HASH 0x20u
#define RANVIQUE_COMMAND_DIRS 0x40u

/* Where an option shows in the command line's help. */
#define RANVIQUE_GROUP_GATES 0
#define RANVIQUE_GROUP_COMPARISON 1
#define RANVIQUE_GROUP_OUTPUT 2

/* One option as declared. Returned by the library (static storage, valid
 * while the library is loaded); `size` is the size the library built it
 * with: a field lies beyond it only in a newer library. */
typedef struct ranvique_option_info {
    size_t size;
    const char *name;         /* as on the command line without the dashes: "tolerance" */
    int kind;                 /* ranvique_option_kind */
    int group;                /* RANVIQUE_GROUP_* */
    const char *value_name;   /* the value in the help: "N", "P", "T", "X,Y,W,H", "FILE", "RRGGBB"; "" for a bool */
    const char *accepts;      /* "a whole number from 0 to 255": what a refused value is told */
    uint64_t int_min, int_max;      /* RANVIQUE_KIND_INT */
    double real_min, real_max;      /* RANVIQUE_KIND_DOUBLE */
    const char *choices;      /* RANVIQUE_KIND_CHOICE: the words with '|' between them; else "" */
    int has_default;          /* 0: the option is off until it is set (a gate, the threshold, a mask) */
    const char *default_text; /* the default as a value is written ("2", "false", "resample", "FF0000"); "" without */
    int default_bool;
    uint64_t default_int;
    double default_real;      /* the threshold, off until set: the value a host's on-switch without a number stands for (0.1) */
    const char *help;         /* one line, the command line's */
    unsigned commands;        /* RANVIQUE_COMMAND_* bits */
    const char *excludes;     /* names of the options it cannot be set with, ' ' between them; "" for none */
    int repeatable;           /* 1: each value set adds to the list (ignore) */
} ranvique_option_info;

/*! ranvique_option_count():
 *  @return the number of options (those `ranvique stats` takes: the gates,
 *  the comparison options and hashes). */
RANVIQUE_ENGINE_API int ranvique_option_count(void);

/*! ranvique_option_at():
 *  @return the option at `index` (0 to count - 1, in the help's order), or
 *  NULL outside that range. Static storage. */
RANVIQUE_ENGINE_API const ranvique_option_info *ranvique_option_at(int index);

/*! ranvique_option_find():
 *  @return the option named `name` (without dashes), or NULL for an unknown
 *  or NULL name. Static storage. */
RANVIQUE_ENGINE_API const ranvique_option_info *ranvique_option_find(const char *name);

/* ---- an options object ---- */

typedef struct ranvique_options ranvique_options;

/*! ranvique_options_new():
 *  @return a new options object holding every default (the command line's
 *  defaults: tolerance 2, max-pixels 100000000, no gate), or NULL when out
 *  of memory. Free it with ranvique_options_free. */
RANVIQUE_ENGINE_API ranvique_options *ranvique_options_new(void);

/*! ranvique_options_free():
 *  Frees an options object (NULL: nothing). Results made with it stay valid. */
RANVIQUE_ENGINE_API void ranvique_options_free(ranvique_options *options);

/*! ranvique_options_set():
 *  Sets the option `name` from `value` as text, read as the command line
 *  reads it: whole numbers in decimal digits, decimal numbers, "true" or
 *  "false" for an on/off option, a gate by its name like any other option.
 *  `value` NULL puts the option back to its default (for ignore: no
 *  rectangles). The value's text is copied.
 *  @return RANVIQUE_OK; RANVIQUE_UNKNOWN_OPTION ("unknown option 'NAME'"),
 *  RANVIQUE_BAD_VALUE ("tolerance needs a whole number from 0 to 255, not
 *  '300'"), RANVIQUE_EXCLUDED ("threshold and tolerance exclude each other:
 *  the threshold replaces the tolerance"), RANVIQUE_BAD_ARGUMENT (options or
 *  name NULL) or RANVIQUE_OUT_OF_MEMORY; the object is then unchanged and
 *  ranvique_options_message tells why. */
RANVIQUE_ENGINE_API int ranvique_options_set(ranvique_options *options, const char *name, const char *value);

/*! Typed setters, for bindings: the same checks and messages as
 *  ranvique_options_set with the value written in decimal. set_bool takes 0
 *  or 1 (any other number is RANVIQUE_BAD_VALUE); set_int sets an INT
 *  option (to a value up to INT64_MAX; larger ones by text); set_double a
 *  DOUBLE option (a score is kept as the float nearest to it, as the
 *  command line reads it). A kind that does not fit the option:
 *  RANVIQUE_BAD_VALUE. */
RANVIQUE_ENGINE_API int ranvique_options_set_bool(ranvique_options *options, const char *name, int value);
RANVIQUE_ENGINE_API int ranvique_options_set_int(ranvique_options *options, const char *name, int64_t value);
RANVIQUE_ENGINE_API int ranvique_options_set_double(ranvique_options *options, const char *name, double value);

/*! ranvique_options_message():
 *  @return why the last set call on this object was refused ("" after one
 *  that succeeded, or before any), or "" for NULL. Owned by the object,
 *  valid until its next set call or its free. */
RANVIQUE_ENGINE_API const char *ranvique_options_message(const ranvique_options *options);

/* What a comparison keeps of the difference image (bits), set with
 * ranvique_options_keep_difference. */
#define RANVIQUE_DIFFERENCE_NONE 0u
#define RANVIQUE_DIFFERENCE_RGBA 1u  /* the drawn pixels: ranvique_result_difference_rgba, ..._write_difference */
#define RANVIQUE_DIFFERENCE_PNG 2u   /* the drawn image encoded as PNG: ranvique_result_difference_png */

/*! ranvique_options_keep_difference():
 *  Asks comparisons made with these options to draw the difference image
 *  (in the diff-style and diff-color set) and keep it in their result, as
 *  RGBA pixels, PNG bytes or both. Default RANVIQUE_DIFFERENCE_NONE.
 *  @return RANVIQUE_OK, or RANVIQUE_BAD_ARGUMENT for NULL or unknown bits. */
RANVIQUE_ENGINE_API int ranvique_options_keep_difference(ranvique_options *options, unsigned what);

/* ---- inputs ---- */

typedef enum ranvique_input_kind {
    RANVIQUE_INPUT_FILE = 0,     /* `path` names an image file */
    RANVIQUE_INPUT_ENCODED = 1,  /* `data` holds `data_size` bytes of an image file */
    RANVIQUE_INPUT_PIXELS = 2    /* `data` holds decoded pixels: width, height, channels, stride */
} ranvique_input_kind;

/* One image. The caller fills it (size = sizeof(ranvique_input)); its
 * pointers are only read during the call. */
typedef struct ranvique_input {
    size_t size;
    int kind;                /* ranvique_input_kind */
    /* FILE: the path. In memory: the name messages give it (NULL: "<memory>"). */
    const char *path;
    const void *data;
    size_t data_size;
    /* PIXELS: `height` rows of `width` pixels, top row first, each row
     * `stride` bytes after the one before (0: packed, width * channels); 4
     * channels RGBA, 3 RGB (opaque), 1 grey (R = G = B, opaque). */
    int width, height, channels;
    size_t stride;
} ranvique_input;

/* ---- comparing ---- */

typedef struct ranvique_result ranvique_result;

/*! ranvique_compare():
 *  Compares `secondary` against `primary` (either of the three input kinds
 *  on either side) with `options` (NULL: the defaults), decoding each image
 *  once, and applies the gates set.
 *  *out receives a new result on every status but RANVIQUE_BAD_ARGUMENT for
 *  a NULL `out` and RANVIQUE_OUT_OF_MEMORY for the result itself (*out is
 *  then NULL): it carries the status and, on failure, the message
 *  ("Failed to load 'a.png': Unable to open file"). Free it with
 *  ranvique_result_free.
 *  @return the status, also ranvique_result_status(*out). A gate that fails
 *  is RANVIQUE_OK with ranvique_result_passed 0. */
RANVIQUE_ENGINE_API int ranvique_compare(const ranvique_options *options, const ranvique_input *primary,
                                         const ranvique_input *secondary, ranvique_result **out);

/*! ranvique_compare_files():
 *  ranvique_compare of two files by path. */
RANVIQUE_ENGINE_API int ranvique_compare_files(const ranvique_options *options, const char *primary,
                                               const char *secondary, ranvique_result **out);

/*! ranvique_result_free():
 *  Frees a result and everything it owns (NULL: nothing). */
RANVIQUE_ENGINE_API void ranvique_result_free(ranvique_result *result);

/* Getters: every one takes a const result and is safe on NULL (0, or "").
 * Numbers are 0 when the comparison failed. */

/*! @return the comparison's status. */
RANVIQUE_ENGINE_API int ranvique_result_status(const ranvique_result *result);
/*! @return the message of a failed comparison, or of sizes that differ
 *  ("Sizes differ: 1280x800 against 1280x720"); "" otherwise. Owned by the
 *  result. */
RANVIQUE_ENGINE_API const char *ranvique_result_message(const ranvique_result *result);

/* The numbers `ranvique stats` prints. */
RANVIQUE_ENGINE_API int ranvique_result_identical(const ranvique_result *result);
RANVIQUE_ENGINE_API float ranvique_result_similarity(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_different_pixels(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_total_pixels(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_ignored_pixels(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_antialiased_pixels(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_shifted_pixels(const ranvique_result *result);
/*! @return 1 when two sizes were padded onto a common canvas (size-policy pad). */
RANVIQUE_ENGINE_API int ranvique_result_padded(const ranvique_result *result);
/*! @return 1 when the secondary was resampled onto the primary's canvas. */
RANVIQUE_ENGINE_API int ranvique_result_resampled(const ranvique_result *result);
/* The sizes of both images as decoded (also under RANVIQUE_SIZES_DIFFER). */
RANVIQUE_ENGINE_API int ranvique_result_primary_width(const ranvique_result *result);
RANVIQUE_ENGINE_API int ranvique_result_primary_height(const ranvique_result *result);
RANVIQUE_ENGINE_API int ranvique_result_secondary_width(const ranvique_result *result);
RANVIQUE_ENGINE_API int ranvique_result_secondary_height(const ranvique_result *result);

/*! Perceptual score and hashes (bit k worth 2^k), computed when the option
 *  hashes or the gate min-perceptual is set. has_perceptual 0: not computed. */
RANVIQUE_ENGINE_API int ranvique_result_has_perceptual(const ranvique_result *result);
RANVIQUE_ENGINE_API float ranvique_result_perceptual(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_primary_hash(const ranvique_result *result);
RANVIQUE_ENGINE_API uint64_t ranvique_result_secondary_hash(const ranvique_result *result);

/* A changed region: 8-connected counted differing pixels, its bounding box
 * on the canvas and its pixel count. */
typedef struct ranvique_region {
    size_t size;
    int32_t x, y, width, height;
    uint64_t pixels;
} ranvique_region;

/*! @return 1 when the regions were found (option regions, or the gate
 *  max-region-pixels). */
RANVIQUE_ENGINE_API int ranvique_result_has_regions(const ranvique_result *result);
/*! @return how many regions there are in all (region_count). */
RANVIQUE_ENGINE_API uint64_t ranvique_result_region_count(const ranvique_result *result);
/*! @return how many are listed: at most max-regions, the largest first. */
RANVIQUE_ENGINE_API size_t ranvique_result_regions_listed(const ranvique_result *result);
/*! @return the listed region at `index`, or NULL past the list. Owned by the result. */
RANVIQUE_ENGINE_API const ranvique_region *ranvique_result_region(const ranvique_result *result, size_t index);

/* ---- the verdict ---- */

typedef enum ranvique_gate {
    RANVIQUE_GATE_SIZES = 0,                /* size-policy fail and two sizes */
    RANVIQUE_GATE_MIN_SIMILARITY = 1,
    RANVIQUE_GATE_MAX_DIFFERENT_PIXELS = 2,
    RANVIQUE_GATE_MAX_REGION_PIXELS = 3,
    RANVIQUE_GATE_MIN_PERCEPTUAL = 4
} ranvique_gate;

/* Why a pair failed, one record per failed gate, in a fixed order: sizes,
 * similarity, differing pixels, largest region, perceptual score. Owned by
 * the result. */
typedef struct ranvique_reason {
    size_t size;
    int gate;             /* ranvique_gate */
    /* The value measured and the gate's limit: the score for a score gate,
     * the pixels for a count gate (count and count_limit exactly). */
    double value, limit;
    uint64_t count, count_limit;
    uint64_t total_pixels;      /* the canvas, for max-different-pixels */
    ranvique_region region;     /* the largest region, for max-region-pixels */
    /* the sizes, for RANVIQUE_GATE_SIZES */
    int primary_width, primary_height, secondary_width, secondary_height;
    /* The reason in the command line's words: "7 of 200 pixels differ, more
     * than the maximum 5". */
    const char *text;
} ranvique_reason;

/*! @return 1 when every gate set passes (and the comparison succeeded), else 0. */
RANVIQUE_ENGINE_API int ranvique_result_passed(const ranvique_result *result);
RANVIQUE_ENGINE_API size_t ranvique_result_reason_count(const ranvique_result *result);
/*! @return the reason at `index`, or NULL past the list. */
RANVIQUE_ENGINE_API const ranvique_reason *ranvique_result_reason(const ranvique_result *result, size_t index);
/*! @return the reasons joined with "; ", as the folder comparison writes
 *  them; "" when the pair passed. Owned by the result. */
RANVIQUE_ENGINE_API const char *ranvique_result_reason_text(const ranvique_result *result);

/* ---- the difference image ---- */

/*! ranvique_result_difference_rgba():
 *  The difference image kept as RGBA (ranvique_options_keep_difference):
 *  *pixels (rows of 4 * width bytes, top row first, owned by the result),
 *  *width and *height.
 *  @return RANVIQUE_OK; RANVIQUE_NO_DIFFERENCE when none was kept (not asked,
 *  a failed comparison, or sizes that differ under size-policy fail);
 *  RANVIQUE_BAD_ARGUMENT for a NULL pointer. */
RANVIQUE_ENGINE_API int ranvique_result_difference_rgba(const ranvique_result *result, const unsigned char **pixels,
                                                        int *width, int *height);

/*! ranvique_result_difference_png():
 *  The difference image kept as PNG: *data (owned by the result) and *size,
 *  the same bytes ranvique_result_write_difference writes to a .png path.
 *  @return as ranvique_result_difference_rgba. */
RANVIQUE_ENGINE_API int ranvique_result_difference_png(const ranvique_result *result, const unsigned char **data,
                                                       size_t *size);

/*! ranvique_result_write_difference():
 *  Writes the kept RGBA difference image to `path`: PNG, or BMP or JPEG by
 *  its last extension (.bmp, .jpg, .jpeg, any case). A path that is one of
 *  the compared files or the mask, or that ends in another extension, is
 *  refused before anything is written. The message of a failure goes into
 *  `message` (`message_size` bytes, cut to fit; may be NULL with size 0).
 *  @return RANVIQUE_OK, RANVIQUE_NO_DIFFERENCE, RANVIQUE_BAD_ARGUMENT
 *  (NULL result or path, or a refused path) or RANVIQUE_CANNOT_WRITE
 *  ("Failed to write diff output file 'x.png': No such file or directory"). */
RANVIQUE_ENGINE_API int ranvique_result_write_difference(const ranvique_result *result, const char *path,
                                                         char *message, size_t message_size);

/* ---- hashes ---- */

/*! ranvique_hash():
 *  The 64-bit perceptual hash of one input (bit k worth 2^k), as
 *  `ranvique hash` prints it, with the max-pixels of `options` (NULL: the
 *  default). The message of a failure goes into `message` (`message_size`
 *  bytes, cut to fit; may be NULL with size 0).
 *  @return RANVIQUE_OK with *hash set, or the failure's status. */
RANVIQUE_ENGINE_API int ranvique_hash(const ranvique_options *options, const ranvique_input *input, uint64_t *hash,
                                      char *message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* RANVIQUE_ENGINE_H */
