#pragma once

// Text laid out in columns, as a terminal shows it.
#include <string>
#include <vector>

namespace kalvex {

// The columns a terminal gives the UTF-8 text: continuation bytes take none.
std::size_t displayColumns(const std::string& text);
// The text right-aligned in `width` columns; as it is when it is wider.
std::string padLeft(const std::string& text, std::size_t width);
// The text left-aligned in `width` columns.
std::string padRight(const std::string& text, std::size_t width);

// A header and rows, each column as wide as its widest cell and two spaces from the next, each
// line without trailing spaces. Columns named in `leftAligned` (true) are left-aligned, the
// others right-aligned.
std::string tableText(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                      const std::vector<bool>& leftAligned);

}  // namespace kalvex
