// The wide table's walk, written once for each way of storing its rows: included (without a
// guard) by walk_table_wide.h into each path's namespace, inside that path's target options,
// so that the stores of its Lanes compile inline into the loop.
//
// Lanes holds the values that a row's bytes are added to: the prefix's last 8 - S values, then
// the table's base for each suffix position. Lanes::load(c8, s, base) makes it from the
// combination's last eight positions c8; lanes.store(c8, row) writes those positions (or the
// last four, when they hold the whole suffix); lanes.stepPrefix() follows the prefix's last
// value when it rises by one, lanes.carry(pLane, x) a carry at the position of lane pLane
// (negative below the first) that makes x the prefix's last value.

// Visits `left` ranks from comb (r >= 8, its suffix a row of the table), each next suffix
// written from its row in one widened store of the last eight positions, the prefix stepping
// when its suffixes run out. Returns the ranks left unvisited (non-zero only when the last
// combination came first).
template <class Lanes, class Visit>
std::uint64_t walkWideTableRanksWith(Combination& comb, const std::uint32_t n, std::uint64_t left,
                                 const SuffixTable& table, Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t s = table.s;
  const std::uint32_t k = r - s;    // prefix length
  const std::uint32_t top = n - r;  // position i's maximum is i + top
  std::uint32_t* const c8 = c + (r - 8);
  const std::uint64_t* const rows = table.wideRows.data();
  const std::uint64_t* const tailStart = table.tailStart.data();
  const std::uint64_t end = table.rowCount();
  std::uint64_t row = suffixRowOf(table, c + k);
  Lanes lanes = Lanes::load(c8, s, table.base);
  if (k == 0) {
    const std::uint64_t run = end - row < left ? end - row : left;
    for (const std::uint64_t *from = rows + row, *stop = from + run; from != stop; ++from) {
      lanes.store(c8, *from);
      visitCombination(visit, comb, c);
    }
    return left - run;
  }
  // The prefix steps as walkRanks steps a combination: its last value in a register, its pivot
  // carried from one carry to the next.
  const std::uint32_t lastPos = k - 1;
  CarriedPivot pivot(c, lastPos, top);
  std::uint32_t x = c[lastPos];
  for (;;) {
    std::uint64_t run = end - row < left ? end - row : left;
    left -= run;
    const std::uint64_t* from = rows + row;
    for (; run >= 4; run -= 4, from += 4) {
      lanes.store(c8, from[0]);
      visitCombination(visit, comb, c);
      lanes.store(c8, from[1]);
      visitCombination(visit, comb, c);
      lanes.store(c8, from[2]);
      visitCombination(visit, comb, c);
      lanes.store(c8, from[3]);
      visitCombination(visit, comb, c);
    }
    for (; run != 0; --run, ++from) {
      lanes.store(c8, *from);
      visitCombination(visit, comb, c);
    }
    if (left == 0) return 0;
    if (x < lastPos + top) {
      c[lastPos] = ++x;
      lanes.stepPrefix();
    } else {
      std::uint32_t p = 0;
      if (!pivot.carry(c, lastPos, top, x, &p)) return left;  // comb is the last combination
      c[lastPos] = x;
      lanes.carry(static_cast<int>(p) - static_cast<int>(r - 8), x);
    }
    row = tailStart[n - 1 - x];
  }
}
