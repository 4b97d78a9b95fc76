/*
 * Lays out UTF-8 cells as aligned text by measuring characters instead of bytes. A first pass over
 * header and rows settles the column widths, and a second pads and joins the cells line by line.
 */
#include "cli/text_table.h"

#include <algorithm>

namespace kalvex {

std::size_t displayColumns(const std::string& text) {
  std::size_t columns = 0;
  // Continuation bytes have the form 10xxxxxx, so "é", two bytes, counts as one column.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

std::string padLeft(const std::string& text, std::size_t width) {
  const std::size_t columns = displayColumns(text);
  return columns >= width ? text : std::string(width - columns, ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
  const std::size_t columns = displayColumns(text);
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

std::string tableText(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                      const std::vector<bool>& leftAligned) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = displayColumns(header[c]);
  for (const auto& row : rows) {
    // Cells beyond the header's columns are neither measured nor printed, and short rows are
    // accepted.
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], displayColumns(row[c]));
  }
  std::string text;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      if (c != 0) out += "  ";
      out += c < leftAligned.size() && leftAligned[c] ? padRight(cells[c], widths[c]) : padLeft(cells[c], widths[c]);
    }
    // On a blank line the search gives npos, and npos + 1 wraps to 0, which clears it.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out + "\n";
  };
  line(header);
  for (const auto& row : rows) line(row);
  return text;
}

}  // namespace kalvex
