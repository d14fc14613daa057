#pragma once
// Text written into HTML pages (the statistics report, the web administration pages).

#include <string>
#include <string_view>

// text with & < > " ' replaced by character references: safe inside elements and quoted
// attribute values.
std::string HtmlEscape(std::string_view text);
