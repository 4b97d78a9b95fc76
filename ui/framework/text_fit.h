#pragma once

// Widening the texts of a dialog that are narrower than their own words, as the dialog opens:
// the template's layout is the start, and only what a text lacks is added.
#include <vector>

namespace kalvex::ui {

// A control as the dialog lays it out, in pixels of its client area, with the width its text
// needs in its font (0 for a control without a text of its own to fit: an edit, a button).
struct ControlBox {
  int left = 0, top = 0, right = 0, bottom = 0;
  int needed = 0;
};

// Widens each box narrower than its text by what it lacks, from the leftmost on. A box on its
// row (the two overlapping from top to bottom) that stands to its right keeps the gap the
// template gave them: it moves right as far as needed, and with it every box that starts at or
// right of its left edge, so that columns stay aligned. Returns how much wider the client
// area must then be to keep the template's right margin (0 when it need not grow).
int fitTextWidths(std::vector<ControlBox>& boxes);

}  // namespace kalvex::ui
