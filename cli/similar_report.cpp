// The page of `ranvique similar --report`: index.html with the groups as
// JSON, built by its script (cli/similar_page/similar.js) with the folder
// report's style, and a copy of each member's file under images/. Like the
// folder report it is one static file usable from the file system, offline;
// every name reaches it as JSON (with '<' escaped) or as HTML text.
#include <cstddef>
#include <set>
#include <string>

#include "dirs/dirs_internal.h"
#include "output.h"
#include "ranvique_dirs.h"
#include "similar.h"
#include "similar_page.h"

namespace cli {

namespace {

template <size_t N>
void append(std::string &out, const char (&part)[N])
{
    out.append(part, N - 1);
}

}  // namespace

bool write_similar_page(const std::string &out, const similar_page &page, std::string *message)
{
    namespace dirs = ranvique::dirs;
    if (!dirs::prepare_report_folder(out, message)) return false;
    std::string groups;
    std::set<std::string> copied;
    uint64_t grouped = 0;
    for (size_t g = 0; g < page.groups.size(); ++g) {
        groups += g ? ",\n{\"members\":[" : "{\"members\":[";
        for (size_t k = 0; k < page.groups[g].size(); ++k) {
            const group_member &m = page.groups[g][k];
            const hashed_image &image = (m.reference ? *page.reference : *page.inputs)[m.index];
            // A file that cannot be copied (gone, or only named by a hashes
            // file) is shown without its picture.
            const std::string name =
                dirs::image_name(image.path, m.reference ? "reference" : "input", ranvique::lower_extension(image.path));
            std::string error;
            if (!copied.count(name)) {
                if (dirs::copy_file_whole(image.path, dirs::join_path(out, name), &error))
                    copied.insert(name);
            }
            groups += std::string(k ? "," : "") + "{\"path\":" + dirs::json_string(image.path, true) + ",\"hash\":\"" +
                      hash_hex(image.hash) + "\",\"distance\":" + std::to_string(m.distance) +
                      ",\"reference\":" + (m.reference ? "true" : "false") + ",\"image\":" +
                      dirs::json_string(copied.count(name) ? name : std::string(), true) +
                      (error.empty() ? "" : ",\"error\":" + dirs::json_string(error, true)) + "}";
            ++grouped;
        }
        groups += "]}";
    }
    std::string html;
    append(html, ranvique::dirs::page_text::before_title);
    html += "Look-alike images: " + std::to_string(page.groups.size()) + (page.groups.size() == 1 ? " group" : " groups");
    append(html, ranvique::dirs::page_text::before_data);
    html += "{\"version\":1,\"max_distance\":" + std::to_string(page.max_distance) +
            ",\"against\":" + (page.against ? "true" : "false") + ",\"summary\":{\"images\":" +
            std::to_string(page.inputs->size()) + ",\"reference_images\":" + std::to_string(page.reference->size()) +
            ",\"pairs\":" + std::to_string(page.pairs) + ",\"groups\":" + std::to_string(page.groups.size()) +
            ",\"grouped\":" + std::to_string(grouped) + "},\"groups\":[" + groups + "]}";
    append(html, ranvique::dirs::page_text::end);
    return dirs::write_file_whole(dirs::join_path(out, "index.html"), html.data(), html.size(), message);
}

}  // namespace cli
