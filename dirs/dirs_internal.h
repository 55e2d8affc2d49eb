// Helpers shared by the folder comparison's source files; not installed.
#ifndef RANVIQUE_DIRS_INTERNAL_H
#define RANVIQUE_DIRS_INTERNAL_H

#include <string>

#include "ranvique_dirs.h"

namespace ranvique {
namespace dirs {

// Name of a report image of `path` in the images folder: the path's safe
// characters, a hash of all its bytes (so names never collide) and the role
// ("baseline", "actual", "diff") with an extension: "images/a_b.png-1f2e....baseline.png".
std::string image_name(const std::string &path, const char *role, const std::string &extension);

// Reads a file whole into *bytes.
bool read_file_whole(const std::string &path, std::string *bytes, std::string *message);

// Writes `to` so that it appears whole or not at all: the bytes go to a new
// temporary file in the same folder, which is flushed, synced and closed
// (each step checked) and then renamed over `to`. On any failure the
// temporary file is removed and `to` is as it was. Creates missing folders.
bool write_file_whole(const std::string &to, const void *data, size_t size, std::string *message);

// Copies a file as write_file_whole writes; with `digest`, also the digest
// of the bytes copied.
bool copy_file_whole(const std::string &from, const std::string &to, std::string *message,
                     file_digest *digest = nullptr);

// Makes `out` ready for a report: created when missing; an earlier report in
// it is removed (its three files and images/). Refuses a folder holding
// anything else, so nothing of the user's is ever deleted.
bool prepare_report_folder(const std::string &out, std::string *message);

// Copies the images an item's page entry shows into out/images and sets its
// baseline_image / actual_image (the diff is written by the comparison).
bool copy_item_images(const std::string &out, item &it, bool all, std::string *message);

// An item as report.json writes it; html_safe for JSON inside a <script>.
std::string report_item_json(const item &it, bool html_safe);

// report.json's "summary" object.
std::string summary_json(const summary &c);

// The page: index.html for a report.
std::string report_page(const report &r);

// Removes the baseline file `file` of the folder `folder`: the file, or the
// link itself when it is one, never what a link leads to; refused when its
// folder leads outside `folder` through a link.
bool remove_baseline_file(const std::string &folder, const std::string &file, std::string *message);

// The outcome of a set of items (see outcome).
outcome outcome_of(const std::vector<item> &items);

summary count_items(const std::vector<item> &items);

}  // namespace dirs
}  // namespace ranvique

#endif  // RANVIQUE_DIRS_INTERNAL_H
