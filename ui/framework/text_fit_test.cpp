#include "ui/framework/text_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace kalvex::ui {
namespace {

// The main dialog as wine lays it out at 96 dpi (Tahoma for "MS Shell Dlg": 6 × 13 base units,
// so 1.5 px a dialog unit across and 1.625 down), with the widths its three cut texts need.
std::vector<ControlBox> mainDialogAt96Dpi() {
  auto box = [](int x, int y, int w, int h, int needed) {
    return ControlBox{x * 3 / 2, y * 13 / 8, (x + w) * 3 / 2, (y + h) * 13 / 8, needed};
  };
  return {
      box(7, 9, 92, 8, 145),     // "Find all the combinations of": 138 px
      box(101, 7, 40, 14, 0),    // R
      box(75, 25, 25, 8, 30),    // "out of "
      box(101, 23, 40, 14, 0),   // N
      box(57, 98, 50, 14, 0),    // Find
      box(9, 44, 148, 10, 230),  // the check box: 222 px
      box(19, 59, 90, 8, 140),   // "Set my number of threads: ": 135 px
      box(112, 56, 40, 14, 0),   // threads
      box(112, 74, 40, 14, 0),   // times
      box(17, 77, 90, 8, 120),   // "Run number of times: "
  };
}

TEST(FitTextWidths, EveryTextGetsWhatItLacksAndTheColumnsMoveTogether) {
  std::vector<ControlBox> boxes = mainDialogAt96Dpi();
  const std::vector<ControlBox> before = boxes;
  const int wider = fitTextWidths(boxes);
  for (const ControlBox& b : boxes) EXPECT_GE(b.right - b.left, b.needed);
  EXPECT_EQ(boxes[0].right - boxes[0].left, 145);
  EXPECT_EQ(boxes[5].right - boxes[5].left, 230);
  EXPECT_EQ(boxes[6].right - boxes[6].left, 140);
  // R and N keep their column, 7 px to the right; so do the threads and times fields.
  EXPECT_EQ(boxes[1].left, before[1].left + 7);
  EXPECT_EQ(boxes[3].left, boxes[1].left);
  EXPECT_EQ(boxes[7].left, boxes[8].left);
  // The threads label keeps its template gap to its field.
  EXPECT_GE(boxes[7].left - boxes[6].right, before[7].left - before[6].right);
  // What stands left of every cut text stays where it was.
  for (int i : {2, 4, 9}) EXPECT_EQ(boxes[i].left, before[i].left) << i;
  // The dialog grows by what its rightmost control moved.
  int rightBefore = 0, rightAfter = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    rightBefore = std::max(rightBefore, before[i].right);
    rightAfter = std::max(rightAfter, boxes[i].right);
  }
  EXPECT_EQ(wider, rightAfter - rightBefore);
  EXPECT_GT(wider, 0);
}

TEST(FitTextWidths, TextsThatFitChangeNothing) {
  std::vector<ControlBox> boxes = mainDialogAt96Dpi();
  for (ControlBox& b : boxes) b.needed = b.needed == 0 ? 0 : b.right - b.left;
  const std::vector<ControlBox> before = boxes;
  EXPECT_EQ(fitTextWidths(boxes), 0);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(std::pair(boxes[i].left, boxes[i].right), std::pair(before[i].left, before[i].right));
  }
  std::vector<ControlBox> none;
  EXPECT_EQ(fitTextWidths(none), 0);
}

}  // namespace
}  // namespace kalvex::ui
