/*
 * Widens the boxes in place, from left to right. Rows and template gaps are judged on an untouched
 * copy, while shifts are worked out from the current positions, so a move made for an earlier box
 * counts for later ones and is not made twice.
 */
#include "ui/framework/text_fit.h"

#include <algorithm>
#include <numeric>

namespace kalvex::ui {

int fitTextWidths(std::vector<ControlBox>& boxes) {
  if (boxes.empty()) return 0;
  const std::vector<ControlBox> original = boxes;
  auto rightmost = [](const std::vector<ControlBox>& bs) {
    int right = bs.front().right;
    for (const ControlBox& b : bs) right = std::max(right, b.right);
    return right;
  };
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return original[a].left < original[b].left; });
  for (std::size_t i : order) {
    ControlBox& box = boxes[i];
    const int lacking = box.needed - (box.right - box.left);
    if (lacking <= 0) continue;
    box.right += lacking;
    for (std::size_t j : order) {
      const ControlBox& was = original[j];
      const ControlBox& other = boxes[j];
      const bool sameRow = was.top < original[i].bottom && original[i].top < was.bottom;
      if (j == i || !sameRow || was.left < original[i].right) continue;
      // A label at 0 to 50 needs 60 and its field stands at 60 to 100: the label now ends at 60,
      // shift is 60 + 10 - 60 = 10, and the field goes to 70 to 110.
      const int shift = box.right + (was.left - original[i].right) - other.left;  // the template's gap kept
      if (shift <= 0) continue;
      // Read before the loop, which moves other itself.
      const int from = other.left;
      for (std::size_t k = 0; k < boxes.size(); ++k) {
        if (k != i && boxes[k].left >= from) {
          boxes[k].left += shift;
          boxes[k].right += shift;
        }
      }
    }
  }
  return std::max(0, rightmost(boxes) - rightmost(original));
}

}  // namespace kalvex::ui
