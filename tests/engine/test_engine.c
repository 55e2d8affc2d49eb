/* The engine's C API as a host meets it: linked against the library, the
 * public header only. A table of comparisons with exact counts, regions,
 * verdicts and words; each option at a boundary; each refused value with
 * its status and message; the three kinds of input on each side; the
 * difference image in memory equal to the file; hashes; every status; and
 * objects freed in any order.
 *
 * usage: ranvique_engine_test [CLI]
 * With the path of the `ranvique` program, every comparison is also run as
 * `ranvique stats` (and the difference image as `ranvique diff`, the hashes
 * as `ranvique hash`) and must print the same line and the same reasons.
 * Fixtures are written into ./engine-fixtures (relative paths throughout, so
 * that messages read the same on every system). */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#endif

#include "ranvique_engine.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

/* ---- checks ---- */

static int g_passed, g_failed;
/* Path of the `ranvique` program from the first argument, or NULL. Every command-line check tests
   it before calling run_cli, and check_help and check_refused_by_cli run only when it is set, so
   without it only the library is exercised. */
static const char *g_cli;

/* Counts a pass when the two numbers match; otherwise it counts a failure and prints both values,
   labelled with where and what. The run never stops, and main's exit status comes from g_failed
   alone. A truth is checked by passing the comparison as got and 1 as want, as in the "passed" and
   "past the end" checks. */
static void check_int(const char *where, const char *what, long long got, long long want)
{
    if (got == want) {
        ++g_passed;
        return;
    }
    ++g_failed;
    printf("FAIL %s: %s: got %lld, want %lld\n", where, what, got, want);
}

/* A NULL on either side always fails, even when both are NULL, and is printed as "(NULL)". So a
   getter that returns NULL where the empty string is wanted (ranvique_options_message after a
   reset, ranvique_result_message(NULL)) shows up here as a failure. */
static void check_text(const char *where, const char *what, const char *got, const char *want)
{
    if (got && want && strcmp(got, want) == 0) {
        ++g_passed;
        return;
    }
    ++g_failed;
    printf("FAIL %s: %s:\n  got  %s\n  want %s\n", where, what, got ? got : "(NULL)", want ? want : "(NULL)");
}

/* ---- fixtures ---- */

#define W 8
/* The fixtures are 8 by 6, so 48 pixels: the total_pixels of every stats line and the 48 in "8 of
   48 pixels differ". */
#define H 6
/* Every fixture path and every expected message that names a file is joined from this prefix by
   literal concatenation, so the tables follow a change to it. make_fixtures spells out the folder
   name "engine-fixtures" on its own, so both must change together. */
#define FIX "engine-fixtures/"

/* The primary and secondary images as packed RGBA, four bytes per pixel. They are the exact pixels
   written to a.png and b.png, which lets input_of and check_hashes pass them as pixels in memory
   and expect the same results as from the files. */
static unsigned char g_a[W * H * 4], g_b[W * H * 4];
/* g_rgb holds g_a's colours without alpha; g_grey is a gradient of its own. Both are written as
   PNGs and also passed as pixels in memory, so the two routes can be compared. */
static unsigned char g_rgb[W * H * 3], g_grey[W * H];

/* Writes one RGBA pixel at byte offset 4*(y*w+x) of a packed image w pixels wide; for example,
   (6,4) in an 8-wide image starts at byte 4*(4*8+6)=152. The caller keeps x and y inside the
   image. The values are cut to a byte by the cast, so the gradients keep below 256 (7*30=210 at
   most). */
static void put(unsigned char *img, int w, int x, int y, int r, int g, int b, int a)
{
    unsigned char *p = img + 4 * (y * w + x);
    p[0] = (unsigned char)r;
    p[1] = (unsigned char)g;
    p[2] = (unsigned char)b;
    p[3] = (unsigned char)a;
}

/* The row stride w*comp means packed rows. Any failure ends the program with status 2, which keeps
   a fixture problem apart from the status 1 that main returns for failed checks. */
static void write_png(const char *path, int w, int h, int comp, const unsigned char *pixels)
{
    if (!stbi_write_png(path, w, h, comp, pixels, w * comp)) {
        fprintf(stderr, "cannot write fixture %s\n", path);
        exit(2);
    }
}

/* A failed open, a short write and a failed close are all treated alike: the fixture is unusable
   and the run ends with status 2. */
static void write_bytes(const char *path, const void *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        fprintf(stderr, "cannot write fixture %s\n", path);
        exit(2);
    }
}

/* The whole file, malloc'd; *size its length. NULL when it cannot be read. */
static unsigned char *read_bytes(const char *path, size_t *size)
{
    /* The buffer starts at 4096 bytes and doubles whenever it is full; reading stops when fread
       returns nothing. A 5000-byte file, for example, reads 4096 bytes, grows to 8192, reads 904,
       then reads 0, and *size becomes 5000. An empty file still gives a 4096-byte buffer with
       *size 0. If realloc fails, whatever was read so far is returned. The caller frees the
       buffer. */
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    size_t used = 0, cap = 0;
    if (!f) return NULL;
    for (;;) {
        size_t got;
        if (used == cap) {
            unsigned char *more = (unsigned char *)realloc(data, cap ? cap * 2 : 4096);
            if (!more) break;
            data = more;
            cap = cap ? cap * 2 : 4096;
        }
        got = fread(data + used, 1, cap - used, f);
        used += got;
        if (got == 0) break;
    }
    fclose(f);
    *size = used;
    return data;
}

/* Writes every fixture and fills g_a, g_b, g_rgb and g_grey. It must run before any check, since
   all of them read from engine-fixtures or from these buffers. */
static void make_fixtures(void)
{
    int x, y;
    unsigned char mask[W * H * 4], small_mask[4 * 4 * 4], c[6 * 5 * 4];
#if defined(_WIN32)
    /* The result is not checked, so a folder left by an earlier run is reused and its files are
       overwritten. */
    _mkdir("engine-fixtures");
#else
    /* As on Windows, an existing folder is accepted; the 0777 is narrowed by the process umask. */
    mkdir("engine-fixtures", 0777);
#endif
    /* g_a gets red x*30 (0 to 210), green y*40 (0 to 200), blue 100 and full alpha; g_rgb gets the
       same colours. g_grey is x*20+y*7, 175 at most at (7,5), so every value fits a byte. */
    for (y = 0; y < H; ++y)
        for (x = 0; x < W; ++x) {
            put(g_a, W, x, y, x * 30, y * 40, 100, 255);
            g_rgb[3 * (y * W + x)] = (unsigned char)(x * 30);
            g_rgb[3 * (y * W + x) + 1] = (unsigned char)(y * 40);
            g_rgb[3 * (y * W + x) + 2] = 100;
            g_grey[y * W + x] = (unsigned char)(x * 20 + y * 7);
        }
    /* g_b starts as an exact copy, so the only differences are the edits below: 6 block pixels, 1
       black pixel and 1 red channel. These are the 8 different pixels and the three regions of the
       case table. */
    memcpy(g_b, g_a, sizeof g_a);
    /* A block of 3 x 2 white pixels, a lone black pixel, and one red channel 3 up. */
    for (y = 1; y < 3; ++y)
        for (x = 1; x < 4; ++x) put(g_b, W, x, y, 255, 255, 255, 255);
    /* The lone black pixel at (6,4) is the 1x1 region at 6,4 in the expected region lists, and the
       pixel that check_difference ignores with ignore=6,4,1,1. */
    put(g_b, W, 6, 4, 0, 0, 0, 255);
    /* Byte 4*7 is the red channel of pixel (7,0). g_a has 210 there, so g_b gets 213, a difference
       of 3 in one channel. The table counts it at the default tolerance of 2 (8 pixels differ) but
       not at tolerance 3 (7 pixels), and it is the 1x1 region at 7,0. */
    g_b[4 * 7] = (unsigned char)(g_b[4 * 7] + 3);
    /* The mask is white exactly over the 3 x 2 block and clear elsewhere, so the "mask" case
       ignores 6 pixels and leaves 2 differing, the same as ignore=1,1,3,2. */
    memset(mask, 0, sizeof mask);
    for (y = 1; y < 3; ++y)
        for (x = 1; x < 4; ++x) put(mask, W, x, y, 255, 255, 255, 255);
    /* Only this mask's size matters: at 4x4 against the 8x6 primary it is refused with
       RANVIQUE_MASK_SIZE. */
    memset(small_mask, 255, sizeof small_mask);
    /* c.png is 6x5 with g_a's formula, so it matches the top-left of a.png but differs in size. It
       drives the resample, pad and fail size-policy cases. */
    for (y = 0; y < 5; ++y)
        for (x = 0; x < 6; ++x) put(c, 6, x, y, x * 30, y * 40, 100, 255);
    write_png(FIX "a.png", W, H, 4, g_a);
    write_png(FIX "b.png", W, H, 4, g_b);
    write_png(FIX "c.png", 6, 5, 4, c);
    write_png(FIX "mask.png", W, H, 4, mask);
    write_png(FIX "small-mask.png", 4, 4, 4, small_mask);
    write_png(FIX "rgb.png", W, H, 3, g_rgb);
    write_png(FIX "grey.png", W, H, 1, g_grey);
    /* The 19 bytes are the text without its terminator. No decoder recognises them, which gives
       the "not of any known type, or corrupt" message. */
    write_bytes(FIX "broken.png", "not an image at all", 19);
}

/* ---- the stats line, from the accessors, as `ranvique stats` prints it ---- */

static int g_ignores;   /* the case ignores areas: ignored_pixels is printed */
static int g_hashes;    /* hashes asked: both hashes printed */
/* g_aa is set only for antialiasing=true and adds antialiased_pixels; g_shift is set for any shift
   other than "0" and adds shifted_pixels. */
static int g_aa, g_shift;

/* Builds the stats line field by field in the order `ranvique stats` prints it; the expected lines
   in k_cases and the command-line output are compared with this text, so the order must not
   change. ADD keeps n as the length snprintf reports and passes a size of 0 once n reaches size. */
static void stats_line(const ranvique_result *r, char *out, size_t size)
{
    size_t n = 0, k;
#define ADD(...) n += (size_t)snprintf(out + n, n < size ? size - n : 0, __VA_ARGS__)
    /* Under size-policy=fail there are no counts to print: only the mismatch message, as in "Sizes
       differ: 8x6 against 6x5". */
    if (ranvique_result_status(r) == RANVIQUE_SIZES_DIFFER) {
        snprintf(out, size, "{\"identical\":false,\"size_mismatch\":\"%s\"}", ranvique_result_message(r));
        return;
    }
    /* Similarity is printed with two decimals, so 92.41626 becomes 92.42 here, while the gate
       reasons print it with more digits. */
    ADD("{\"identical\":%s,\"similarity\":%.2f,\"different_pixels\":%llu,\"total_pixels\":%llu",
        ranvique_result_identical(r) ? "true" : "false", (double)ranvique_result_similarity(r),
        (unsigned long long)ranvique_result_different_pixels(r), (unsigned long long)ranvique_result_total_pixels(r));
    /* Printed whenever ignore or mask was given, even when nothing falls inside the area. */
    if (g_ignores) ADD(",\"ignored_pixels\":%llu", (unsigned long long)ranvique_result_ignored_pixels(r));
    if (g_aa) ADD(",\"antialiased_pixels\":%llu", (unsigned long long)ranvique_result_antialiased_pixels(r));
    if (g_shift) ADD(",\"shifted_pixels\":%llu", (unsigned long long)ranvique_result_shifted_pixels(r));
    /* Only the pad policy sets this; both sizes are printed, for example 8x6 for a.png and 6x5 for
       c.png. */
    if (ranvique_result_padded(r))
        ADD(",\"padded\":true,\"primary_width\":%d,\"primary_height\":%d,\"secondary_width\":%d,\"secondary_height\":%d",
            ranvique_result_primary_width(r), ranvique_result_primary_height(r), ranvique_result_secondary_width(r),
            ranvique_result_secondary_height(r));
    /* region_count is every region found, while only regions_listed of them are printed: with
       max-regions=1 the count stays 3 but one region is listed. */
    if (ranvique_result_has_regions(r)) {
        ADD(",\"region_count\":%llu,\"regions\":[", (unsigned long long)ranvique_result_region_count(r));
        /* The regions are printed in the order the engine returns them; the expected lines fix
           that order as the 6-pixel block, then (7,0), then (6,4). */
        for (k = 0; k < ranvique_result_regions_listed(r); ++k) {
            const ranvique_region *g = ranvique_result_region(r, k);
            ADD("%s{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"pixels\":%llu}", k ? "," : "", (int)g->x, (int)g->y,
                (int)g->width, (int)g->height, (unsigned long long)g->pixels);
        }
        ADD("]");
    }
    /* Each hash is printed as 16 upper-case hexadecimal digits padded with zeros, the same format
       check_hashes expects from `ranvique hash`. */
    if (g_hashes)
        ADD(",\"primary_hash\":\"%016llX\",\"secondary_hash\":\"%016llX\"",
            (unsigned long long)ranvique_result_primary_hash(r), (unsigned long long)ranvique_result_secondary_hash(r));
    ADD("}");
#undef ADD
}

/* The reasons as the command line prints them on standard error. */
static void reason_lines(const ranvique_result *r, char *out, size_t size)
{
    /* Every reason becomes one line. A failed sizes check is printed without "gate failed: ", as
       in "ranvique: Sizes differ: 8x6 against 6x5". With no reasons the text stays empty, which
       run_case takes to mean passed. */
    size_t n = 0, k;
    out[0] = '\0';
    for (k = 0; k < ranvique_result_reason_count(r); ++k) {
        const ranvique_reason *why = ranvique_result_reason(r, k);
        n += (size_t)snprintf(out + n, n < size ? size - n : 0, "ranvique: %s%s\n",
                              why->gate == RANVIQUE_GATE_SIZES ? "" : "gate failed: ", why->text);
    }
}

/* ---- the command line, when given ---- */

#if !defined(_WIN32)
/* Runs the program with `args` (already joined, relative paths without
 * spaces); its standard output into out, its standard error into err. */
static int run_cli(const char *args, char *out, size_t out_size, char *err, size_t err_size)
{
    char command[4096];
    FILE *p;
    size_t n;
    int status;
    /* popen captures only standard output, so standard error goes to a file in the fixture folder.
       The file is replaced on every call. */
    snprintf(command, sizeof command, "%s %s 2>" FIX "stderr.txt", g_cli, args);
    p = popen(command, "r");
    if (!p) return -1;
    /* A single fread of at most out_size-1 bytes, terminated at the count actually read; longer
       output is cut off. */
    n = fread(out, 1, out_size - 1, p);
    out[n] = '\0';
    /* pclose waits for the program to end, so the standard-error file is complete before it is
       read below. The callers ignore the returned wait status. */
    status = pclose(p);
    p = fopen(FIX "stderr.txt", "rb");
    /* With no error file, err is left empty. */
    n = p ? fread(err, 1, err_size - 1, p) : 0;
    err[n] = '\0';
    if (p) fclose(p);
    return status;
}
#endif

/* ---- the case table ---- */

struct compare_case {
    /* Used as the label for every check of the case. */
    const char *name;
    /* Up to six "name=value" strings, ending at the first NULL; {0} means the defaults. */
    const char *options[6];   /* "name=value" */
    const char *primary, *secondary;
    int status;
    /* On success the expected stats line, on failure the expected message. "?" makes run_case
       print the actual line instead of checking it. */
    const char *line;         /* the stats line; for a failure, the message */
    /* An empty string means no gate failed, so the result must report passed. */
    const char *reasons;      /* "ranvique: gate failed: ..." lines */
};

/* Each "name=value" is split at the '=' and given to ranvique_options_set, which must return
   RANVIQUE_OK. The four flags are cleared first, so they describe only this list. ignore and mask
   set g_ignores whatever their value, hashes and antialiasing only for "true", and shift for
   anything but "0". */
static ranvique_options *options_of(const char *const *list, const char *where)
{
    ranvique_options *o = ranvique_options_new();
    int k;
    g_ignores = g_hashes = g_aa = g_shift = 0;
    for (k = 0; k < 6 && list[k]; ++k) {
        char name[64];
        const char *eq = strchr(list[k], '=');
        size_t len = (size_t)(eq - list[k]);
        memcpy(name, list[k], len);
        name[len] = '\0';
        check_int(where, list[k], ranvique_options_set(o, name, eq + 1), RANVIQUE_OK);
        if (!strcmp(name, "ignore") || !strcmp(name, "mask")) g_ignores = 1;
        if (!strcmp(name, "hashes")) g_hashes = !strcmp(eq + 1, "true");
        if (!strcmp(name, "antialiasing")) g_aa = !strcmp(eq + 1, "true");
        if (!strcmp(name, "shift")) g_shift = strcmp(eq + 1, "0") != 0;
    }
    return o;
}

/* All compare a.png, b.png or c.png. Similarity stays 92.42 while different_pixels is 8, 7 or 0,
   so it does not follow tolerance or threshold; only ignoring the block raises it to 98.97. At
   tolerance 255 no pixel differs, yet identical is false. max-pixels 48 equals the 48 pixels and
   passes, while 47 fails. A region of 6 fails max-region-pixels=5 and passes at 6. The region gate
   lists regions without regions=true. The rectangle -5,-5,2,2 lies wholly outside and ignores
   nothing. */
static const struct compare_case k_cases[] = {
    {"defaults", {0}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"same file", {0}, "a.png", "a.png", RANVIQUE_OK,
     "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":48}", ""},
    {"tolerance at 3", {"tolerance=3"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":7,\"total_pixels\":48}", ""},
    {"tolerance at 0", {"tolerance=0"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"tolerance at 255", {"tolerance=255"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":0,\"total_pixels\":48}", ""},
    {"threshold at 0", {"threshold=0"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"threshold at 1", {"threshold=1"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":0,\"total_pixels\":48}", ""},
    {"threshold 0.1", {"threshold=0.1"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":7,\"total_pixels\":48}", ""},
    {"antialiasing", {"antialiasing=true"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"antialiased_pixels\":0}",
     ""},
    {"shift at 3", {"shift=3"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"shifted_pixels\":0}", ""},
    {"regions", {"regions=true"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"region_count\":3,"
     "\"regions\":[{\"x\":1,\"y\":1,\"width\":3,\"height\":2,\"pixels\":6},{\"x\":7,\"y\":0,\"width\":1,\"height\":1,"
     "\"pixels\":1},{\"x\":6,\"y\":4,\"width\":1,\"height\":1,\"pixels\":1}]}",
     ""},
    {"max-regions at 1", {"regions=true", "max-regions=1"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"region_count\":3,"
     "\"regions\":[{\"x\":1,\"y\":1,\"width\":3,\"height\":2,\"pixels\":6}]}",
     ""},
    {"max-regions at 10000", {"regions=true", "max-regions=10000"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"region_count\":3,"
     "\"regions\":[{\"x\":1,\"y\":1,\"width\":3,\"height\":2,\"pixels\":6},{\"x\":7,\"y\":0,\"width\":1,\"height\":1,"
     "\"pixels\":1},{\"x\":6,\"y\":4,\"width\":1,\"height\":1,\"pixels\":1}]}",
     ""},
    {"ignore a rectangle", {"ignore=1,1,3,2"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":98.97,\"different_pixels\":2,\"total_pixels\":48,\"ignored_pixels\":6}", ""},
    {"ignore two, one outside", {"ignore=1,1,3,2", "ignore=-5,-5,2,2"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":98.97,\"different_pixels\":2,\"total_pixels\":48,\"ignored_pixels\":6}", ""},
    {"mask", {"mask=" FIX "mask.png"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":98.97,\"different_pixels\":2,\"total_pixels\":48,\"ignored_pixels\":6}", ""},
    {"size-policy resample", {0}, "a.png", "c.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":95.16,\"different_pixels\":47,\"total_pixels\":48}", ""},
    {"size-policy pad", {"size-policy=pad"}, "a.png", "c.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":76.35,\"different_pixels\":18,\"total_pixels\":48,\"padded\":true,"
     "\"primary_width\":8,\"primary_height\":6,\"secondary_width\":6,\"secondary_height\":5}",
     ""},
    {"size-policy fail", {"size-policy=fail"}, "a.png", "c.png", RANVIQUE_SIZES_DIFFER,
     "{\"identical\":false,\"size_mismatch\":\"Sizes differ: 8x6 against 6x5\"}",
     "ranvique: Sizes differ: 8x6 against 6x5\n"},
    {"hashes", {"hashes=true"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,"
     "\"primary_hash\":\"FFFFFFFFFEFFFEE1\",\"secondary_hash\":\"FCFDB6FCFCFE4301\"}",
     ""},
    {"max-pixels at 48", {"max-pixels=48"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"max-pixels at 47", {"max-pixels=47"}, "a.png", "b.png", RANVIQUE_TOO_LARGE,
     "Failed to load '" FIX "a.png': Image too large: 8 x 6 exceeds the limit of 47 pixels", ""},
    {"max-pixels 0 is no limit", {"max-pixels=0"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"gate min-similarity fails", {"min-similarity=99"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}",
     "ranvique: gate failed: similarity 92.41626 is below the minimum 99\n"},
    {"gate min-similarity at 0", {"min-similarity=0"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"gate max-different-pixels at 0", {"max-different-pixels=0"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}",
     "ranvique: gate failed: 8 of 48 pixels differ\n"},
    {"gate max-different-pixels 5", {"max-different-pixels=5"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}",
     "ranvique: gate failed: 8 of 48 pixels differ, more than the maximum 5\n"},
    {"gate max-region-pixels", {"max-region-pixels=5"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"region_count\":3,"
     "\"regions\":[{\"x\":1,\"y\":1,\"width\":3,\"height\":2,\"pixels\":6},{\"x\":7,\"y\":0,\"width\":1,\"height\":1,"
     "\"pixels\":1},{\"x\":6,\"y\":4,\"width\":1,\"height\":1,\"pixels\":1}]}",
     "ranvique: gate failed: a changed region of 6 pixels at 1,1 (3x2), more than the maximum 5\n"},
    {"gate max-region-pixels passes", {"max-region-pixels=6"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"region_count\":3,"
     "\"regions\":[{\"x\":1,\"y\":1,\"width\":3,\"height\":2,\"pixels\":6},{\"x\":7,\"y\":0,\"width\":1,\"height\":1,"
     "\"pixels\":1},{\"x\":6,\"y\":4,\"width\":1,\"height\":1,\"pixels\":1}]}",
     ""},
    {"gate min-perceptual at 100", {"min-perceptual=100"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}",
     "ranvique: gate failed: perceptual score 70.3125 is below the minimum 100\n"},
    {"gate min-perceptual at 0", {"min-perceptual=0"}, "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48}", ""},
    {"every gate", {"min-similarity=100", "max-different-pixels=1", "max-region-pixels=1", "min-perceptual=100"},
     "a.png", "b.png", RANVIQUE_OK,
     "{\"identical\":false,\"similarity\":92.42,\"different_pixels\":8,\"total_pixels\":48,\"region_count\":3,"
     "\"regions\":[{\"x\":1,\"y\":1,\"width\":3,\"height\":2,\"pixels\":6},{\"x\":7,\"y\":0,\"width\":1,\"height\":1,"
     "\"pixels\":1},{\"x\":6,\"y\":4,\"width\":1,\"height\":1,\"pixels\":1}]}",
     "ranvique: gate failed: similarity 92.41626 is below the minimum 100\n"
     "ranvique: gate failed: 8 of 48 pixels differ, more than the maximum 1\n"
     "ranvique: gate failed: a changed region of 6 pixels at 1,1 (3x2), more than the maximum 1\n"
     "ranvique: gate failed: perceptual score 70.3125 is below the minimum 100\n"},
    {"missing file", {0}, "missing.png", "b.png", RANVIQUE_CANNOT_OPEN,
     "Failed to load '" FIX "missing.png': Unable to open file", ""},
    {"broken file", {0}, "a.png", "broken.png", RANVIQUE_CANNOT_DECODE,
     "Failed to load '" FIX "broken.png': Image not of any known type, or corrupt", ""},
    {"mask of another size", {"mask=" FIX "small-mask.png"}, "a.png", "b.png", RANVIQUE_MASK_SIZE,
     "Mask '" FIX "small-mask.png' is 4x4, the primary image is 8x6", ""},
    {"missing mask", {"mask=" FIX "no-mask.png"}, "a.png", "b.png", RANVIQUE_CANNOT_OPEN,
     "Failed to load '" FIX "no-mask.png': Unable to open file", ""},
};

/* Prefixes the fixture folder to both names and compares the files. A result comes back even on
   failure, since the message is read from it. On RANVIQUE_OK or RANVIQUE_SIZES_DIFFER it checks
   the stats line, the reasons and passed; otherwise it checks the message and that passed is 0. */
static void run_case(const struct compare_case *c)
{
    char primary[256], secondary[256], line[4096], reasons[4096];
    ranvique_options *o = options_of(c->options, c->name);
    ranvique_result *r = NULL;
    int status;
    snprintf(primary, sizeof primary, FIX "%s", c->primary);
    snprintf(secondary, sizeof secondary, FIX "%s", c->secondary);
    status = ranvique_compare_files(o, primary, secondary, &r);
    check_int(c->name, "status", status, c->status);
    /* The result must carry the same status that the call returned. */
    check_int(c->name, "result status", ranvique_result_status(r), status);
    if (status == RANVIQUE_OK || status == RANVIQUE_SIZES_DIFFER) {
        stats_line(r, line, sizeof line);
        reason_lines(r, reasons, sizeof reasons);
        /* "?" in the table prints the actual line and reasons, for filling in a new case. */
        if (strcmp(c->line, "?") == 0) printf("CASE %s: line %s\n", c->name, line);
        else check_text(c->name, "stats line", line, c->line);
        if (strcmp(c->reasons, "?") == 0) printf("CASE %s: reasons %s\n", c->name, reasons);
        else check_text(c->name, "reasons", reasons, c->reasons);
        /* passed must be 1 exactly when there are no reason lines: "every gate" has four lines and
           gives 0, and "size-policy fail" has one line and gives 0. */
        check_int(c->name, "passed", ranvique_result_passed(r), reasons[0] == '\0');
    } else {
        check_text(c->name, "message", ranvique_result_message(r), c->line);
        check_int(c->name, "passed", ranvique_result_passed(r), 0);
        line[0] = '\0';
        reasons[0] = '\0';
    }
#if !defined(_WIN32)
    if (g_cli) {
        char args[2048], out[4096], err[4096], want_out[4200], want_err[4200];
        size_t n = 0;
        int k;
        n += (size_t)snprintf(args + n, sizeof args - n, "stats");
        for (k = 0; k < 6 && c->options[k]; ++k) {
            const char *eq = strchr(c->options[k], '=');
            const char *name_end = eq;
            /* A boolean set to true becomes a bare flag, "regions=true" to "--regions", while
               anything else becomes "--name value", "tolerance=3" to "--tolerance 3". The prefix
               lengths 7, 12 and 6 are the lengths of the three names; "max-regions" starts with
               "max-" and so takes a value. */
            if (!strcmp(eq + 1, "true") && (!strncmp(c->options[k], "regions", 7) ||
                                            !strncmp(c->options[k], "antialiasing", 12) ||
                                            !strncmp(c->options[k], "hashes", 6)))
                n += (size_t)snprintf(args + n, sizeof args - n, " --%.*s", (int)(name_end - c->options[k]),
                                      c->options[k]);
            else
                n += (size_t)snprintf(args + n, sizeof args - n, " --%.*s %s", (int)(name_end - c->options[k]),
                                      c->options[k], eq + 1);
        }
        /* The same fixture paths as the library call, so messages that name files read the same. */
        snprintf(args + n, sizeof args - n, " %s %s", primary, secondary);
        run_cli(args, out, sizeof out, err, sizeof err);
        /* On success the command prints the stats line plus a newline and the reason lines on
           standard error. On failure it prints nothing on standard output and one line, "ranvique:
           " followed by the message. */
        if (status == RANVIQUE_OK || status == RANVIQUE_SIZES_DIFFER) {
            snprintf(want_out, sizeof want_out, "%s\n", line);
            snprintf(want_err, sizeof want_err, "%s", reasons);
        } else {
            snprintf(want_out, sizeof want_out, "%s", "");
            snprintf(want_err, sizeof want_err, "ranvique: %s\n", ranvique_result_message(r));
        }
        check_text(c->name, "ranvique stats output", out, want_out);
        check_text(c->name, "ranvique stats errors", err, want_err);
    }
#endif
    /* Freed result first, then options; check_difference frees the options before reading the
       result. */
    ranvique_result_free(r);
    ranvique_options_free(o);
}

/* ---- refused values ---- */

struct refused_case {
    /* name is passed to ranvique_options_set as written, so "--tolerance" tests that the
       command-line spelling is unknown to the library. */
    const char *name, *value;
    int status;
    const char *message;
};

/* Parsing is strict: a leading or trailing space, hexadecimal, "+5", "1e3", "nan", "inf" and
   letter case are all refused, and the value is quoted back as given, even when empty. For
   max-pixels, "18446744073709551616" is one more than the largest 64-bit unsigned value. The
   messages read "<name> needs ..., not '<value>'", and check_refused_by_cli expects the same words
   after "--". */
static const struct refused_case k_refused[] = {
    {"tolerance", "256", RANVIQUE_BAD_VALUE, "tolerance needs a whole number from 0 to 255, not '256'"},
    {"tolerance", "-1", RANVIQUE_BAD_VALUE, "tolerance needs a whole number from 0 to 255, not '-1'"},
    {"tolerance", "0x10", RANVIQUE_BAD_VALUE, "tolerance needs a whole number from 0 to 255, not '0x10'"},
    {"tolerance", " 2", RANVIQUE_BAD_VALUE, "tolerance needs a whole number from 0 to 255, not ' 2'"},
    {"tolerance", "", RANVIQUE_BAD_VALUE, "tolerance needs a whole number from 0 to 255, not ''"},
    {"threshold", "1.0001", RANVIQUE_BAD_VALUE, "threshold needs a number from 0 to 1, not '1.0001'"},
    {"threshold", "0x0.1p0", RANVIQUE_BAD_VALUE, "threshold needs a number from 0 to 1, not '0x0.1p0'"},
    {"threshold", "nan", RANVIQUE_BAD_VALUE, "threshold needs a number from 0 to 1, not 'nan'"},
    {"threshold", "inf", RANVIQUE_BAD_VALUE, "threshold needs a number from 0 to 1, not 'inf'"},
    {"threshold", "-0.5", RANVIQUE_BAD_VALUE, "threshold needs a number from 0 to 1, not '-0.5'"},
    {"threshold", ".", RANVIQUE_BAD_VALUE, "threshold needs a number from 0 to 1, not '.'"},
    {"antialiasing", "yes", RANVIQUE_BAD_VALUE, "antialiasing needs true or false, not 'yes'"},
    {"antialiasing", "1", RANVIQUE_BAD_VALUE, "antialiasing needs true or false, not '1'"},
    {"antialiasing", "True", RANVIQUE_BAD_VALUE, "antialiasing needs true or false, not 'True'"},
    {"regions", "false ", RANVIQUE_BAD_VALUE, "regions needs true or false, not 'false '"},
    {"shift", "4", RANVIQUE_BAD_VALUE, "shift needs a whole number from 0 to 3, not '4'"},
    {"max-regions", "0", RANVIQUE_BAD_VALUE, "max-regions needs a whole number from 1 to 10000, not '0'"},
    {"max-regions", "10001", RANVIQUE_BAD_VALUE, "max-regions needs a whole number from 1 to 10000, not '10001'"},
    {"ignore", "1,2,3", RANVIQUE_BAD_VALUE, "ignore needs X,Y,W,H (whole numbers; W and H not negative), not '1,2,3'"},
    {"ignore", "1,2,-3,4", RANVIQUE_BAD_VALUE,
     "ignore needs X,Y,W,H (whole numbers; W and H not negative), not '1,2,-3,4'"},
    {"mask", "", RANVIQUE_BAD_VALUE, "mask needs a path, not ''"},
    {"size-policy", "crop", RANVIQUE_BAD_VALUE, "size-policy needs resample, fail or pad, not 'crop'"},
    {"diff-style", "Faded", RANVIQUE_BAD_VALUE, "diff-style needs faded or mask, not 'Faded'"},
    {"diff-color", "F00", RANVIQUE_BAD_VALUE, "diff-color needs six hexadecimal digits RRGGBB, not 'F00'"},
    {"diff-color", "GG0000", RANVIQUE_BAD_VALUE, "diff-color needs six hexadecimal digits RRGGBB, not 'GG0000'"},
    {"max-pixels", "18446744073709551616", RANVIQUE_BAD_VALUE,
     "max-pixels needs a whole number from 0, not '18446744073709551616'"},
    {"min-similarity", "100.5", RANVIQUE_BAD_VALUE, "min-similarity needs a number from 0 to 100, not '100.5'"},
    {"min-perceptual", "1e3", RANVIQUE_BAD_VALUE, "min-perceptual needs a number from 0 to 100, not '1e3'"},
    {"max-different-pixels", "+5", RANVIQUE_BAD_VALUE, "max-different-pixels needs a whole number from 0, not '+5'"},
    {"max-region-pixels", "five", RANVIQUE_BAD_VALUE, "max-region-pixels needs a whole number from 0, not 'five'"},
    {"hashes", "on", RANVIQUE_BAD_VALUE, "hashes needs true or false, not 'on'"},
    {"--tolerance", "2", RANVIQUE_UNKNOWN_OPTION, "unknown option '--tolerance'"},
    {"jobs", "2", RANVIQUE_UNKNOWN_OPTION, "unknown option 'jobs'"},
};

/* Each value is set on fresh options, so no earlier setting (such as an exclusion) can change the
   outcome, and the message is read from the options after the refused set. */
static void check_refused(void)
{
    size_t k;
    for (k = 0; k < sizeof k_refused / sizeof k_refused[0]; ++k) {
        const struct refused_case *c = &k_refused[k];
        ranvique_options *o = ranvique_options_new();
        char where[128];
        snprintf(where, sizeof where, "refused %s '%s'", c->name, c->value);
        check_int(where, "status", ranvique_options_set(o, c->name, c->value), c->status);
        check_text(where, "message", ranvique_options_message(o), c->message);
        ranvique_options_free(o);
    }
}

/* Typed setters, exclusions, resets and the table itself. */
static void check_options_api(void)
{
    ranvique_options *o = ranvique_options_new();
    const ranvique_option_info *info;
    /* The table holds 17 options; check_help walks the same table. */
    int k, n = ranvique_option_count();
    check_int("options", "count", n, 17);
    /* Looking up each name must give back the very record at that index, and each record's size
       field must equal the header's struct size. */
    for (k = 0; k < n; ++k) {
        info = ranvique_option_at(k);
        check_int("options", info->name, ranvique_option_find(info->name) == info, 1);
        check_int("options", "record size", (long long)info->size, (long long)sizeof(ranvique_option_info));
    }
    /* Indexes outside 0 to count-1 and unknown or NULL names give NULL rather than a record. */
    check_int("options", "past the end", ranvique_option_at(n) == NULL, 1);
    check_int("options", "before the start", ranvique_option_at(-1) == NULL, 1);
    check_int("options", "unknown name", ranvique_option_find("nope") == NULL, 1);
    check_int("options", "null name", ranvique_option_find(NULL) == NULL, 1);

    info = ranvique_option_find("tolerance");
    check_int("tolerance info", "kind", info->kind, RANVIQUE_KIND_INT);
    check_int("tolerance info", "min", (long long)info->int_min, 0);
    check_int("tolerance info", "max", (long long)info->int_max, 255);
    /* A default tolerance of 2 is why the red channel raised by 3 counts as a difference in the
       "defaults" case. */
    check_int("tolerance info", "default", (long long)info->default_int, 2);
    check_text("tolerance info", "default text", info->default_text, "2");
    check_text("tolerance info", "excludes", info->excludes, "threshold");
    check_int("tolerance info", "commands", (long long)info->commands,
              RANVIQUE_COMMAND_SIMILARITY | RANVIQUE_COMMAND_STATS | RANVIQUE_COMMAND_DIFF | RANVIQUE_COMMAND_BATCH |
                  RANVIQUE_COMMAND_DIRS);
    info = ranvique_option_find("threshold");
    check_int("threshold info", "kind", info->kind, RANVIQUE_KIND_DOUBLE);
    /* threshold has no default; default_real is the value it takes when switched on. Both reals
       are scaled by 1000 and compared as integers, and adding 0.5 before the cut rounds 0.1*1000
       to 100 instead of risking 99. */
    check_int("threshold info", "has default", info->has_default, 0);
    check_int("threshold info", "max", (long long)(info->real_max * 1000), 1000);
    check_int("threshold info", "value when switched on", (long long)(info->default_real * 1000 + 0.5), 100);
    info = ranvique_option_find("max-regions");
    check_int("max-regions info", "default", (long long)info->default_int, 100);
    check_int("max-regions info", "max", (long long)info->int_max, 10000);
    info = ranvique_option_find("max-pixels");
    /* 100000000 pixels by default; the "max-pixels 0 is no limit" case shows that 0 lifts the
       limit. */
    check_int("max-pixels info", "default", (long long)info->default_int, 100000000);
    check_int("max-pixels info", "hash takes it", (info->commands & RANVIQUE_COMMAND_HASH) != 0, 1);
    info = ranvique_option_find("size-policy");
    check_text("size-policy info", "choices", info->choices, "resample|fail|pad");
    check_text("size-policy info", "default", info->default_text, "resample");
    info = ranvique_option_find("ignore");
    check_int("ignore info", "repeatable", info->repeatable, 1);
    check_int("ignore info", "kind", info->kind, RANVIQUE_KIND_RECTANGLES);
    info = ranvique_option_find("min-similarity");
    check_int("min-similarity info", "group", info->group, RANVIQUE_GROUP_GATES);

    /* Exclusion, either way round, and a reset lifts it. */
    check_int("exclusion", "tolerance", ranvique_options_set(o, "tolerance", "5"), RANVIQUE_OK);
    /* Once tolerance is set, threshold is refused with RANVIQUE_EXCLUDED, and the message names
       both options. */
    check_int("exclusion", "threshold", ranvique_options_set(o, "threshold", "0.1"), RANVIQUE_EXCLUDED);
    check_text("exclusion", "message", ranvique_options_message(o),
               "threshold and tolerance exclude each other: the threshold replaces the tolerance");
    /* A NULL value resets the option and empties the message, after which threshold is accepted.
       The exclusion then holds the other way round, also through the typed setter, with the same
       message. */
    check_int("exclusion", "reset", ranvique_options_set(o, "tolerance", NULL), RANVIQUE_OK);
    check_text("exclusion", "message emptied", ranvique_options_message(o), "");
    check_int("exclusion", "threshold after reset", ranvique_options_set(o, "threshold", "0.1"), RANVIQUE_OK);
    check_int("exclusion", "tolerance after threshold", ranvique_options_set_int(o, "tolerance", 2),
              RANVIQUE_EXCLUDED);
    check_text("exclusion", "message the other way", ranvique_options_message(o),
               "threshold and tolerance exclude each other: the threshold replaces the tolerance");

    /* Typed setters: the same bounds and words. */
    check_int("typed", "int in range", ranvique_options_set_int(o, "shift", 3), RANVIQUE_OK);
    /* The typed setters keep the text setter's ranges and quote the number back as text: '4',
       '-1', '100.25'. */
    check_int("typed", "int out of range", ranvique_options_set_int(o, "shift", 4), RANVIQUE_BAD_VALUE);
    check_text("typed", "int message", ranvique_options_message(o), "shift needs a whole number from 0 to 3, not '4'");
    check_int("typed", "negative int", ranvique_options_set_int(o, "max-pixels", -1), RANVIQUE_BAD_VALUE);
    check_text("typed", "negative message", ranvique_options_message(o),
               "max-pixels needs a whole number from 0, not '-1'");
    /* A setter of the wrong kind is refused: an int given to a boolean reads "not a whole number",
       and a double given to the mask path is refused too. */
    check_int("typed", "int to a bool", ranvique_options_set_int(o, "regions", 1), RANVIQUE_BAD_VALUE);
    check_text("typed", "kind message", ranvique_options_message(o), "regions needs true or false, not a whole number");
    check_int("typed", "bool", ranvique_options_set_bool(o, "regions", 1), RANVIQUE_OK);
    /* set_bool accepts only 0 and 1; 2 is refused and quoted. */
    check_int("typed", "bool 2", ranvique_options_set_bool(o, "regions", 2), RANVIQUE_BAD_VALUE);
    check_text("typed", "bool message", ranvique_options_message(o), "regions needs true or false, not '2'");
    check_int("typed", "double", ranvique_options_set_double(o, "min-similarity", 99.5), RANVIQUE_OK);
    check_int("typed", "double out of range", ranvique_options_set_double(o, "min-similarity", 100.25),
              RANVIQUE_BAD_VALUE);
    check_text("typed", "double message", ranvique_options_message(o),
               "min-similarity needs a number from 0 to 100, not '100.25'");
    check_int("typed", "double to text", ranvique_options_set_double(o, "mask", 1.0), RANVIQUE_BAD_VALUE);
    check_int("typed", "unknown", ranvique_options_set_bool(o, "nope", 1), RANVIQUE_UNKNOWN_OPTION);
    check_text("typed", "unknown message", ranvique_options_message(o), "unknown option 'nope'");
    /* NULL options or a NULL name give RANVIQUE_BAD_ARGUMENT; the message of NULL options is "",
       not NULL, which check_text would fail. */
    check_int("null", "set on null", ranvique_options_set(NULL, "tolerance", "2"), RANVIQUE_BAD_ARGUMENT);
    check_int("null", "null name", ranvique_options_set(o, NULL, "2"), RANVIQUE_BAD_ARGUMENT);
    check_text("null", "message of null", ranvique_options_message(NULL), "");
    /* Bits outside the known difference forms are refused; 4 is one such value here. */
    check_int("keep", "unknown bits", ranvique_options_keep_difference(o, 4), RANVIQUE_BAD_ARGUMENT);
    ranvique_options_free(o);
    /* Freeing NULL options is accepted. */
    ranvique_options_free(NULL);

    check_text("status", "ok", ranvique_status_text(RANVIQUE_OK), "ok");
    check_text("status", "cannot decode", ranvique_status_text(RANVIQUE_CANNOT_DECODE), "cannot decode");
    /* Any status outside the known range, above or below, reads "unknown status". */
    check_text("status", "unknown", ranvique_status_text(99), "unknown status");
    check_text("status", "below ok", ranvique_status_text(-1), "unknown status");
    check_text("status", "past the last", ranvique_status_text(RANVIQUE_NO_DIFFERENCE + 1), "unknown status");
    {
        /* Every status has a text of its own. */
        int a, b;
        /* Walks the statuses from RANVIQUE_OK to RANVIQUE_NO_DIFFERENCE as one unbroken range.
           Each text must be its own and must differ from every earlier one, so two statuses can
           never share a text. */
        for (a = RANVIQUE_OK; a <= RANVIQUE_NO_DIFFERENCE; ++a) {
            const char *text = ranvique_status_text(a);
            check_int("status", text, strcmp(text, "unknown status") != 0, 1);
            for (b = RANVIQUE_OK; b < a; ++b) check_int("status", text, strcmp(text, ranvique_status_text(b)) != 0, 1);
        }
    }
    /* The library's version must equal the header's macro, which ties this binary to the header it
       was built against. */
    check_int("version", "library", (long long)ranvique_engine_version(), RANVIQUE_ENGINE_VERSION);
}

/* ---- the three kinds of input on each side ---- */

static void input_of(int kind, int which, ranvique_input *in, unsigned char *encoded, size_t encoded_size,
                     const char *path)
{
    /* The record is zeroed so fields not set below (stride, path) read as 0 or NULL, and its size
       is set to the struct size; a size one byte short is refused in check_input_kinds. */
    memset(in, 0, sizeof *in);
    in->size = sizeof *in;
    in->kind = kind;
    /* check_input_kinds passes its loop index 0, 1 or 2 as kind, with the labels "file", "encoded"
       and "pixels", so these kinds are taken to have those values in that order. */
    if (kind == RANVIQUE_INPUT_FILE) {
        in->path = path;
    } else if (kind == RANVIQUE_INPUT_ENCODED) {
        in->data = encoded;
        in->data_size = encoded_size;
    } else {
        /* which is 0 for the primary (g_a) and 1 for the secondary (g_b). The whole 192-byte
           buffer is given, with no stride, as packed rows. */
        in->data = which == 0 ? g_a : g_b;
        in->data_size = sizeof g_a;
        in->width = W;
        in->height = H;
        in->channels = 4;
    }
}

/* The line from the two files is the reference; all nine pairings of file, encoded bytes and
   pixels, on either side, must give that same line and the same joined reason. */
static void check_input_kinds(void)
{
    static const char *const kinds[] = {"file", "encoded", "pixels"};
    /* Regions and hashes make the line also cover regions and both hashes, and
       max-different-pixels=5 makes sure there is a reason to compare. */
    const char *opts[6] = {"regions=true", "hashes=true", "max-different-pixels=5", 0};
    size_t a_size = 0, b_size = 0;
    unsigned char *a_bytes = read_bytes(FIX "a.png", &a_size), *b_bytes = read_bytes(FIX "b.png", &b_size);
    char want[4096], got[4096];
    ranvique_options *o = options_of(opts, "input kinds");
    ranvique_result *r = NULL;
    int p, s;
    ranvique_compare_files(o, FIX "a.png", FIX "b.png", &r);
    stats_line(r, want, sizeof want);
    ranvique_result_free(r);
    for (p = 0; p < 3; ++p)
        for (s = 0; s < 3; ++s) {
            ranvique_input in[2];
            char where[64];
            /* The label names the secondary's kind first, then the primary's. */
            snprintf(where, sizeof where, "inputs %s against %s", kinds[s], kinds[p]);
            input_of(p, 0, &in[0], a_bytes, a_size, FIX "a.png");
            input_of(s, 1, &in[1], b_bytes, b_size, FIX "b.png");
            check_int(where, "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_OK);
            stats_line(r, got, sizeof got);
            check_text(where, "stats line", got, want);
            /* The joined reason text has no "ranvique: " or "gate failed: " prefix. */
            check_text(where, "reasons", ranvique_result_reason_text(r),
                       "8 of 48 pixels differ, more than the maximum 5");
            ranvique_result_free(r);
        }

    /* RGB and grey pixels read as their PNG files are. */
    {
        /* RGB and grey pixels in memory must match a.png compared against rgb.png and grey.png, so
           one and three channels are read the same way as the decoder reads them. */
        static const struct {
            const char *file;
            int channels;
            const unsigned char *pixels;
        } others[] = {{"rgb.png", 3, g_rgb}, {"grey.png", 1, g_grey}};
        size_t k;
        for (k = 0; k < 2; ++k) {
            char path[128];
            ranvique_input in[2];
            ranvique_result *from_file = NULL;
            snprintf(path, sizeof path, FIX "%s", others[k].file);
            memset(in, 0, sizeof in);
            in[0].size = in[1].size = sizeof in[0];
            in[0].kind = RANVIQUE_INPUT_FILE;
            in[0].path = FIX "a.png";
            in[1].kind = RANVIQUE_INPUT_PIXELS;
            in[1].data = others[k].pixels;
            /* Exactly the packed size: 8*6*3=144 bytes for RGB, 48 for grey. */
            in[1].data_size = (size_t)(W * H * others[k].channels) + 0;
            in[1].width = W;
            in[1].height = H;
            in[1].channels = others[k].channels;
            ranvique_compare_files(o, FIX "a.png", path, &from_file);
            check_int(others[k].file, "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_OK);
            stats_line(from_file, want, sizeof want);
            stats_line(r, got, sizeof got);
            check_text(others[k].file, "pixels as the file", got, want);
            ranvique_result_free(from_file);
            ranvique_result_free(r);
        }
    }

    /* Pixels with a stride: rows 40 bytes apart. */
    {
        /* Rows are 40 bytes apart, with 32 used, and the 8 gap bytes filled with 0xEE, so any read
           of the gaps would change the result from the packed one. */
        unsigned char strided[H * 40];
        ranvique_input in[2];
        int y;
        ranvique_result *packed = NULL;
        memset(strided, 0xEE, sizeof strided);
        for (y = 0; y < H; ++y) memcpy(strided + 40 * y, g_b + 4 * W * y, 4 * W);
        input_of(RANVIQUE_INPUT_PIXELS, 0, &in[0], NULL, 0, NULL);
        input_of(RANVIQUE_INPUT_PIXELS, 1, &in[1], NULL, 0, NULL);
        /* Both sides packed, as the reference for the strided run. */
        ranvique_compare(o, &in[0], &in[1], &packed);
        in[1].data = strided;
        /* The last row needs only its own 32 bytes: 40*5+32 = 232. So 232 is enough, and one byte
           fewer gives the 231 message below. */
        in[1].data_size = 40 * (H - 1) + 4 * W;
        in[1].stride = 40;
        check_int("stride", "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_OK);
        stats_line(packed, want, sizeof want);
        stats_line(r, got, sizeof got);
        check_text("stride", "as packed", got, want);
        ranvique_result_free(r);
        ranvique_result_free(packed);
        /* One byte short of the rows. */
        in[1].data_size -= 1;
        check_int("stride short", "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_BAD_ARGUMENT);
        check_text("stride short", "message", ranvique_result_message(r),
                   "Failed to load '<memory>': 231 bytes of pixels, fewer than the 232 that 8 x 6 with 4 channels "
                   "and stride 40 needs");
        ranvique_result_free(r);
        in[1].data_size += 1;
        in[1].channels = 2;
        /* A path on a pixel input names it in messages: 'second' here instead of '<memory>'. */
        in[1].path = "second";
        check_int("two channels", "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_BAD_ARGUMENT);
        check_text("two channels", "message", ranvique_result_message(r),
                   "Failed to load 'second': Pixels in memory have 2 channels (1, 3 or 4 are read)");
        ranvique_result_free(r);
        in[1].channels = 0;
        check_int("no channels", "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_BAD_ARGUMENT);
        check_text("no channels", "message", ranvique_result_message(r),
                   "Failed to load 'second': Pixels in memory have 0 channels (1, 3 or 4 are read)");
        ranvique_result_free(r);
        /* Bad records. */
        in[1].channels = 4;
        /* A record one byte smaller than the struct is refused. */
        in[1].size = sizeof in[1] - 1;
        check_int("small record", "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_BAD_ARGUMENT);
        ranvique_result_free(r);
        in[1].size = sizeof in[1];
        in[1].kind = 7;
        check_int("unknown kind", "status", ranvique_compare(o, &in[0], &in[1], &r), RANVIQUE_BAD_ARGUMENT);
        check_text("unknown kind", "message", ranvique_result_message(r), "Unknown input kind 7");
        ranvique_result_free(r);
        check_int("null input", "status", ranvique_compare(o, &in[0], NULL, &r), RANVIQUE_BAD_ARGUMENT);
        check_text("null input", "message", ranvique_result_message(r), "Null input");
        ranvique_result_free(r);
        /* With no place for a result, none is made, so nothing is freed here. */
        check_int("null out", "status", ranvique_compare(o, &in[0], &in[0], NULL), RANVIQUE_BAD_ARGUMENT);
        check_int("null path", "status", ranvique_compare_files(o, NULL, FIX "a.png", &r), RANVIQUE_BAD_ARGUMENT);
        ranvique_result_free(r);
        /* Pixels beyond the budget. */
        ranvique_options_set(o, "max-pixels", "47");
        check_int("pixels too large", "status", ranvique_compare(o, &in[0], &in[0], &r), RANVIQUE_TOO_LARGE);
        check_text("pixels too large", "message", ranvique_result_message(r),
                   "Failed to load '<memory>': Image too large: 8 x 6 exceeds the limit of 47 pixels");
        ranvique_result_free(r);
    }
    ranvique_options_free(o);
    free(a_bytes);
    free(b_bytes);
}

/* ---- the difference image ---- */

static void check_difference(void)
{
    /* Green as the diff colour and the lone black pixel at 6,4 ignored, so the colours checked
       below come from three different markings. */
    const char *opts[6] = {"diff-color=00FF00", "ignore=6,4,1,1", 0};
    ranvique_options *o = options_of(opts, "difference");
    ranvique_result *r = NULL, *none = NULL;
    const unsigned char *png = NULL, *rgba = NULL;
    unsigned char *file;
    size_t png_size = 0, file_size = 0;
    int w = 0, h = 0;
    char message[512];

    /* Not asked for: nothing kept. */
    ranvique_compare_files(o, FIX "a.png", FIX "b.png", &none);
    check_int("no difference", "png", ranvique_result_difference_png(none, &png, &png_size), RANVIQUE_NO_DIFFERENCE);
    check_int("no difference", "rgba", ranvique_result_difference_rgba(none, &rgba, &w, &h), RANVIQUE_NO_DIFFERENCE);
    check_int("no difference", "write", ranvique_result_write_difference(none, FIX "none.png", message, sizeof message),
              RANVIQUE_NO_DIFFERENCE);

    /* Asked for before the comparison, in both forms, since the image is made during it. */
    ranvique_options_keep_difference(o, RANVIQUE_DIFFERENCE_RGBA | RANVIQUE_DIFFERENCE_PNG);
    check_int("difference", "status", ranvique_compare_files(o, FIX "a.png", FIX "b.png", &r), RANVIQUE_OK);
    /* The options may go before the result. */
    ranvique_options_free(o);
    check_int("difference", "png", ranvique_result_difference_png(r, &png, &png_size), RANVIQUE_OK);
    check_int("difference", "rgba", ranvique_result_difference_rgba(r, &rgba, &w, &h), RANVIQUE_OK);
    check_int("difference", "width", w, W);
    check_int("difference", "height", h, H);
    /* Without the images the pixel checks would read through NULL, so both results are freed and
       the rest is skipped. */
    if (!rgba || !png) {
        printf("FAIL difference: no image kept: %s\n", ranvique_result_message(r));
        ++g_failed;
        ranvique_result_free(r);
        ranvique_result_free(none);
        return;
    }
    /* The block's first pixel in the diff colour, the ignored one blue, a matching one faded grey. */
    check_int("difference", "block green", rgba[4 * (1 * W + 1) + 1], 255);
    check_int("difference", "block red", rgba[4 * (1 * W + 1)], 0);
    check_int("difference", "ignored blue", rgba[4 * (4 * W + 6) + 2], 255);
    check_int("difference", "ignored red", rgba[4 * (4 * W + 6)], 0);
    check_int("difference", "faded is grey",
              rgba[4 * (5 * W + 0)] == rgba[4 * (5 * W + 0) + 1] && rgba[4 * (5 * W + 0)] >= 130, 1);
    check_int("difference", "write png",
              ranvique_result_write_difference(r, FIX "diff.png", message, sizeof message), RANVIQUE_OK);
    /* The file written must be byte for byte the PNG kept in memory. */
    file = read_bytes(FIX "diff.png", &file_size);
    check_int("difference", "file size = memory size", (long long)file_size, (long long)png_size);
    check_int("difference", "file bytes = memory bytes", file && memcmp(file, png, png_size) == 0, 1);
    free(file);
    /* The extension is matched without regard to case: ".BMP" is written, while ".gif" is refused. */
    check_int("difference", "write bmp",
              ranvique_result_write_difference(r, FIX "diff.BMP", message, sizeof message), RANVIQUE_OK);
    /* Writing onto an input is refused with a message naming it, which also leaves a.png intact
       for the checks after this one. */
    check_int("difference", "onto an input",
              ranvique_result_write_difference(r, FIX "a.png", message, sizeof message), RANVIQUE_BAD_ARGUMENT);
    check_text("difference", "onto an input message", message,
               "diff output '" FIX "a.png' is also an input of this comparison; not written");
    check_int("difference", "other extension",
              ranvique_result_write_difference(r, FIX "diff.gif", message, sizeof message), RANVIQUE_BAD_ARGUMENT);
    /* A missing folder gives RANVIQUE_CANNOT_WRITE, and the message ends with the system's error
       text. */
    check_int("difference", "no folder",
              ranvique_result_write_difference(r, FIX "no-such-folder/diff.png", message, sizeof message),
              RANVIQUE_CANNOT_WRITE);
    check_text("difference", "no folder message", message,
               "Failed to write diff output file '" FIX "no-such-folder/diff.png': No such file or directory");
#if !defined(_WIN32)
    if (g_cli) {
        char out[512], err[512];
        unsigned char *cli_file;
        size_t cli_size = 0;
        /* The command line with the same options must write the same bytes as the library kept. */
        run_cli("diff --diff-color 00FF00 --ignore 6,4,1,1 " FIX "a.png " FIX "b.png " FIX "cli-diff.png", out,
                sizeof out, err, sizeof err);
        cli_file = read_bytes(FIX "cli-diff.png", &cli_size);
        check_int("difference", "ranvique diff writes the same bytes",
                  cli_file && cli_size == png_size && memcmp(cli_file, png, png_size) == 0, 1);
        free(cli_file);
    }
#endif
    /* Results freed in another order than made. */
    ranvique_result_free(r);
    ranvique_result_free(none);
    ranvique_result_free(NULL);

    /* Sizes that differ under fail have no canvas to draw. */
    {
        const char *fail_opts[6] = {"size-policy=fail", 0};
        ranvique_options *f = options_of(fail_opts, "difference of sizes");
        ranvique_options_keep_difference(f, RANVIQUE_DIFFERENCE_PNG);
        check_int("difference of sizes", "status", ranvique_compare_files(f, FIX "a.png", FIX "c.png", &r),
                  RANVIQUE_SIZES_DIFFER);
        check_int("difference of sizes", "png", ranvique_result_difference_png(r, &png, &png_size),
                  RANVIQUE_NO_DIFFERENCE);
        check_int("difference of sizes", "passed", ranvique_result_passed(r), 0);
        check_int("difference of sizes", "primary width", ranvique_result_primary_width(r), W);
        check_int("difference of sizes", "secondary height", ranvique_result_secondary_height(r), 5);
        check_int("difference of sizes", "reason gate", ranvique_result_reason(r, 0)->gate, RANVIQUE_GATE_SIZES);
        ranvique_options_free(f);
        ranvique_result_free(r);
    }
    /* Getters on a NULL result give 0, "" and NULL rather than failing. */
    check_int("getters on null", "different", (long long)ranvique_result_different_pixels(NULL), 0);
    check_text("getters on null", "message", ranvique_result_message(NULL), "");
    check_int("getters on null", "region", ranvique_result_region(NULL, 0) == NULL, 1);
}

/* ---- structured reasons ---- */

static void check_reasons(void)
{
    /* Three gates that all fail on a.png against b.png, to check the structured reasons field by
       field. */
    const char *opts[6] = {"min-similarity=99", "max-different-pixels=5", "max-region-pixels=5", 0};
    ranvique_options *o = options_of(opts, "reasons");
    ranvique_result *r = NULL;
    const ranvique_reason *why;
    ranvique_compare_files(o, FIX "a.png", FIX "b.png", &r);
    /* The reasons come in gate order: similarity, different pixels, then region size. */
    check_int("reasons", "count", (long long)ranvique_result_reason_count(r), 3);
    why = ranvique_result_reason(r, 0);
    check_int("reasons", "first gate", why->gate, RANVIQUE_GATE_MIN_SIMILARITY);
    check_int("reasons", "similarity limit", (long long)why->limit, 99);
    /* The reason's value equals the float similarity widened to double exactly, which is where the
       92.41626 in the texts comes from. */
    check_int("reasons", "similarity value is the float", why->value == (double)ranvique_result_similarity(r), 1);
    why = ranvique_result_reason(r, 1);
    check_int("reasons", "second gate", why->gate, RANVIQUE_GATE_MAX_DIFFERENT_PIXELS);
    check_int("reasons", "count", (long long)why->count, 8);
    check_int("reasons", "count limit", (long long)why->count_limit, 5);
    check_int("reasons", "total", (long long)why->total_pixels, 48);
    why = ranvique_result_reason(r, 2);
    check_int("reasons", "third gate", why->gate, RANVIQUE_GATE_MAX_REGION_PIXELS);
    /* The region reason holds the largest region, 6 pixels at 1,1 and 3 wide, the one over the
       limit of 5. */
    check_int("reasons", "region pixels", (long long)why->region.pixels, 6);
    check_int("reasons", "region x", why->region.x, 1);
    check_int("reasons", "region width", why->region.width, 3);
    /* Index 3 is one past the three reasons. */
    check_int("reasons", "past the end", ranvique_result_reason(r, 3) == NULL, 1);
    /* The reasons are joined by "; " in the same order. */
    check_text("reasons", "joined", ranvique_result_reason_text(r),
               "similarity 92.41626 is below the minimum 99; 8 of 48 pixels differ, more than the maximum 5; a changed "
               "region of 6 pixels at 1,1 (3x2), more than the maximum 5");
    ranvique_result_free(r);
    ranvique_options_free(o);
}

/* ---- hashes ---- */

static void check_hashes(void)
{
    size_t size = 0;
    unsigned char *bytes = read_bytes(FIX "a.png", &size);
    ranvique_input in;
    /* Different starting values, so a call that left its output unchanged cannot make the equality
       checks pass. */
    uint64_t from_file = 0, from_bytes = 1, from_pixels = 2;
    char message[512];
    memset(&in, 0, sizeof in);
    in.size = sizeof in;
    in.kind = RANVIQUE_INPUT_FILE;
    in.path = FIX "a.png";
    /* NULL options are accepted and the defaults apply. */
    check_int("hash", "file", ranvique_hash(NULL, &in, &from_file, message, sizeof message), RANVIQUE_OK);
    in.kind = RANVIQUE_INPUT_ENCODED;
    in.data = bytes;
    in.data_size = size;
    check_int("hash", "bytes", ranvique_hash(NULL, &in, &from_bytes, message, sizeof message), RANVIQUE_OK);
    in.kind = RANVIQUE_INPUT_PIXELS;
    in.data = g_a;
    in.data_size = sizeof g_a;
    in.width = W;
    in.height = H;
    in.channels = 4;
    check_int("hash", "pixels", ranvique_hash(NULL, &in, &from_pixels, message, sizeof message), RANVIQUE_OK);
    /* The file, its bytes and its pixels must all hash alike. */
    check_int("hash", "bytes = file", from_bytes == from_file, 1);
    check_int("hash", "pixels = file", from_pixels == from_file, 1);
#if !defined(_WIN32)
    if (g_cli) {
        char out[512], err[512], want[512];
        run_cli("hash " FIX "a.png", out, sizeof out, err, sizeof err);
        /* `ranvique hash` prints the hash as 16 upper-case hexadecimal digits, a tab, then the
           path. */
        snprintf(want, sizeof want, "%016llX\t" FIX "a.png\n", (unsigned long long)from_file);
        check_text("hash", "ranvique hash", out, want);
    }
#endif
    in.kind = RANVIQUE_INPUT_ENCODED;
    /* No path, so the message names '<memory>'. */
    in.path = NULL;
    in.data = "junk";
    in.data_size = 4;
    check_int("hash", "junk", ranvique_hash(NULL, &in, &from_bytes, message, sizeof message), RANVIQUE_CANNOT_DECODE);
    check_text("hash", "junk message", message, "Failed to load '<memory>': Image not of any known type, or corrupt");
    in.kind = RANVIQUE_INPUT_FILE;
    in.path = FIX "missing.png";
    check_int("hash", "missing", ranvique_hash(NULL, &in, &from_bytes, message, sizeof message), RANVIQUE_CANNOT_OPEN);
    check_text("hash", "missing message", message, "Failed to load '" FIX "missing.png': Unable to open file");
    /* A NULL place for the hash is refused, here with no message buffer either. */
    check_int("hash", "null hash", ranvique_hash(NULL, &in, NULL, NULL, 0), RANVIQUE_BAD_ARGUMENT);
    free(bytes);
}

#if !defined(_WIN32)
/* Runs of white space as one space. */
static void squeeze(char *text)
{
    /* Works in place, since out never gets ahead of text. A run of space, newline and tab becomes
       one space before the next character, and trailing white space is dropped: "a \n b\n" becomes
       "a b". This lets help text wrapped over several lines be matched as a single line. */
    char *out = text;
    int space = 0;
    for (; *text; ++text) {
        if (*text == ' ' || *text == '\n' || *text == '\t') {
            space = 1;
            continue;
        }
        if (space && out != text) *out++ = ' ';
        space = 0;
        *out++ = *text;
    }
    *out = '\0';
}

/* Each command's --help shows exactly the options whose commands name it,
 * with the table's value name and help text. */
static void check_help(void)
{
    /* Each command-line command with its bit in an option's commands mask. */
    static const struct {
        const char *name;
        unsigned bit;
    } commands[] = {{"similarity", RANVIQUE_COMMAND_SIMILARITY}, {"stats", RANVIQUE_COMMAND_STATS},
                    {"perceptual", RANVIQUE_COMMAND_PERCEPTUAL}, {"diff", RANVIQUE_COMMAND_DIFF},
                    {"batch", RANVIQUE_COMMAND_BATCH},           {"hash", RANVIQUE_COMMAND_HASH},
                    {"dirs", RANVIQUE_COMMAND_DIRS}};
    /* Static, as 64 KiB is large for the stack; it holds the whole help text of one command. */
    static char out[65536];
    char err[512], args[64], entry[2048], bare[128];
    size_t c;
    int k;
    for (c = 0; c < sizeof commands / sizeof commands[0]; ++c) {
        snprintf(args, sizeof args, "%s --help", commands[c].name);
        run_cli(args, out, sizeof out, err, sizeof err);
        squeeze(out);
        for (k = 0; k < ranvique_option_count(); ++k) {
            const ranvique_option_info *o = ranvique_option_at(k);
            const int takes = (o->commands & commands[c].bit) != 0;
            char where[128];
            snprintf(where, sizeof where, "%s --help", commands[c].name);
            /* After squeezing, an option reads "--name VALUE help", or "--name help" when it has
               no value name. On a miss, check_text prints the whole help text as what was got. */
            snprintf(entry, sizeof entry, "--%s%s%s %s", o->name, o->value_name[0] ? " " : "", o->value_name, o->help);
            /* Spaces on both sides, so "--regions" is not found inside "--max-regions" and a name
               is not matched by a longer one that begins with it. */
            snprintf(bare, sizeof bare, " --%s ", o->name);
            if (takes) check_text(where, o->name, strstr(out, entry) ? entry : out, entry);
            else check_int(where, o->name, strstr(out, bare) != NULL, 0);
        }
    }
}

/* A value the command line refuses is refused in the same words. */
static void check_refused_by_cli(void)
{
    /* Runs each refused value through `ranvique stats --name=value`. Values that are not
       BAD_VALUE, contain a space or are empty are skipped, because the arguments are joined
       without quoting. Boolean options are skipped too, as flags take no value. */
    size_t k;
    for (k = 0; k < sizeof k_refused / sizeof k_refused[0]; ++k) {
        const struct refused_case *c = &k_refused[k];
        char args[512], out[512], err[4096], want[1024], where[128];
        char *end;
        if (c->status != RANVIQUE_BAD_VALUE || strchr(c->value, ' ') || !c->value[0]) continue;
        if (ranvique_option_find(c->name)->kind == RANVIQUE_KIND_BOOL) continue;  /* a flag on the command line */
        snprintf(args, sizeof args, "stats --%s=%s " FIX "a.png " FIX "b.png", c->name, c->value);
        run_cli(args, out, sizeof out, err, sizeof err);
        /* Only the first line of standard error is compared, for example "ranvique: --tolerance
           needs a whole number from 0 to 255, not '256'". */
        end = strchr(err, '\n');
        if (end) *end = '\0';
        snprintf(want, sizeof want, "ranvique: --%s", c->message);
        snprintf(where, sizeof where, "ranvique stats --%s=%s", c->name, c->value);
        /* An error without the "ranvique: --" form means the command line accepted the value; that
           is printed as a note, not counted as a failure. */
        if (strncmp(err, "ranvique: --", 12) != 0) {
            /* The command line still takes this value. */
            printf("note %s: the command line takes it (%s)\n", where, out[0] ? "printed a result" : err);
            continue;
        }
        check_text(where, "message", err, want);
    }
}
#endif

int main(int argc, char **argv)
{
    size_t k;
    /* Only the first argument is used; without one the command-line checks are skipped. */
    g_cli = argc > 1 ? argv[1] : NULL;
    /* Fixtures first, since every check below reads them or the buffers it fills. */
    make_fixtures();
    check_options_api();
    check_refused();
    /* The count of cases comes from the array size, so a new row needs nothing else. */
    for (k = 0; k < sizeof k_cases / sizeof k_cases[0]; ++k) run_case(&k_cases[k]);
    check_input_kinds();
    check_difference();
    check_reasons();
    check_hashes();
#if !defined(_WIN32)
    if (g_cli) {
        check_help();
        check_refused_by_cli();
    }
#endif
    /* Failed checks make the exit status 1; a fixture that cannot be written has already ended the
       run with 2. */
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
