// index.html of a report: one static page, its style and script inline, the
// items embedded as JSON and the DOM built by the script one page of items at
// a time, so that a report of thousands of paths opens at once from the file
// system, offline. Every text from a file name or message reaches the page
// as JSON (with '<' escaped) and is set as text, never as markup.
//
// The page itself lies in dirs/page/ (index.html, page.css, page.js); the
// build turns it into report_page.h (dirs/page/embed.py): the page's text up
// to each slot that is filled here.
#include <cstddef>
#include <string>

#include "dirs_internal.h"
#include "ranvique_dirs.h"
#include "report_page.h"

namespace ranvique {
namespace dirs {

namespace {

// Appends one of the page's constants, all of it (a NUL byte included).
template <size_t N>
void append(std::string &out, const char (&part)[N])
{
    out.append(part, N - 1);
}

}  // namespace

std::string report_page(const report &r)
{
    std::string page;
    append(page, page_text::before_title);
    page += "Folder comparison: " + html_text(r.baseline) + " against " + html_text(r.actual);
    append(page, page_text::before_data);
    page += "{\"version\":1,\"baseline\":" + json_string(r.baseline, true) + ",\"actual\":" +
            json_string(r.actual, true) + (r.run.empty() ? std::string() : ",\"run\":" + json_string(r.run, true)) +
            ",\"diff_colour\":[" + std::to_string(r.diff_colour[0]) + "," +
            std::to_string(r.diff_colour[1]) + "," + std::to_string(r.diff_colour[2]) + "],\"diff_style\":\"" +
            (r.style == DIFF_STYLE_MASK ? "mask" : "faded") + "\",\"summary\":" + summary_json(r.counts) +
            ",\"items\":[";
    for (size_t i = 0; i < r.items.size(); ++i) {
        if (i) page += ",\n";
        page += report_item_json(r.items[i], true);
    }
    page += "]}";
    append(page, page_text::end);
    return page;
}

}  // namespace dirs
}  // namespace ranvique
