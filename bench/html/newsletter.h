// A newsletter-style document of about `target` bytes (nested layout
// tables, inline styles, links with tracking parameters, images, entities),
// the shape of the largest ordinary mail bodies. Shared by the benchmarks
// of the parser, the message HTML cleaner, the style-sheet pass and the
// display document writer.
#pragma once

#include <cstddef>
#include <string>

namespace fm::bench {

inline std::string newsletter(std::size_t target) {
    std::string h =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\"><title>Weekly news</title><style type=\"text/css\">"
        "body{margin:0;padding:0}table td{border-collapse:collapse}.btn "
        "a{color:#fff}</style></head>"
        "<body style=\"margin:0;padding:0;background-color:#f4f4f4\"><center>"
        "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" "
        "bgcolor=\"#f4f4f4\">\n";
    int i = 0;
    while (h.size() < target) {
        ++i;
        h += "<tr><td align=\"center\" valign=\"top\" style=\"padding:20px 10px 20px 10px;\">"
             "<table width=\"600\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" "
             "class=\"container\">"
             "<tr><td "
             "style=\"font-family:Helvetica,Arial,sans-serif;font-size:16px;line-height:24px;"
             "color:#333333;\"><h2 style=\"margin:0 0 10px 0;font-size:22px;\">Story number ";
        h += std::to_string(i);
        h += "</h2><p style=\"margin:0 0 12px 0;\">Lorem ipsum dolor sit amet, consectetur "
             "adipiscing "
             "elit &amp; sed do eiusmod tempor incididunt ut labore et dolore magna aliqua &mdash; "
             "Ut enim "
             "ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea "
             "commodo.</p>"
             "<a href=\"https://news.example.com/article?id=";
        h += std::to_string(i);
        h +=
            "&amp;utm_source=newsletter&amp;utm_medium=email&amp;utm_campaign=weekly\" "
            "target=\"_blank\" "
            "style=\"color:#1a73e8;text-decoration:none;\"><img src=\"https://cdn.example.com/img/";
        h += std::to_string(i);
        h += ".jpg\" width=\"580\" height=\"200\" alt=\"Story image\" border=\"0\" "
             "style=\"display:block;"
             "width:100%;max-width:580px;\"></a><br><font face=\"Arial\" size=\"2\" "
             "color=\"#999999\">"
             "Posted in <b>Category</b> &middot; <i>5 min "
             "read</i></font></td></tr></table></td></tr>\n";
    }
    h += "</table></center></body></html>\n";
    return h;
}

}  // namespace fm::bench
