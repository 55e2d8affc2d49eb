// `ranvique similar`: the images of a collection that look alike, found by
// the core's search over their perceptual hashes.
#ifndef RANVIQUE_CLI_SIMILAR_H
#define RANVIQUE_CLI_SIMILAR_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace cli {

// ranvique similar PATH... [--hashes FILE] [--against PATH] [options]: one
// JSON line per group (or per pair with --pairs) on standard output, per-file
// failures and the summary on standard error.
int run_similar(const arguments &a);

// One searched image: its path as given (or as a hashes file lists it) and
// its perceptual hash.
struct hashed_image {
    std::string path;
    uint64_t hash = 0;
};

// A group of alike images for the report page: each member's index into the
// inputs (or, when reference is set, into the reference set) and its
// distance to the group's first member.
struct group_member {
    size_t index;
    bool reference;
    int distance;
};

struct similar_page {
    int max_distance = 0;
    bool against = false;
    const std::vector<hashed_image> *inputs = nullptr;
    const std::vector<hashed_image> *reference = nullptr;
    std::vector<std::vector<group_member>> groups;
    uint64_t pairs = 0;
};

// Writes the page of the groups into folder `out`: index.html and a copy of
// each member's file under images/ (a file that cannot be read is shown
// without a picture, with the reason). The folder is made ready as the
// folder report's is: created, or an earlier report in it replaced; a folder
// holding anything else is refused. Returns false with a message.
bool write_similar_page(const std::string &out, const similar_page &page, std::string *message);

}  // namespace cli

#endif  // RANVIQUE_CLI_SIMILAR_H
