// The table kernel's run loop, written once for every way of storing its rows: included
// (without a guard) into each path's namespace, inside that path's target options, so that its
// row store compiles inline into the loop. walk_table.h includes it for the scalar rows,
// walk_table_wide.h for the SSE2 and AVX2 lanes.
//
// The row store, Store, says how a suffix is written from its row:
//   Store::Row, Store::kStride   a row's element type, and the elements of one row;
//   Store::rows(table)           the table's first row;
//   Store::load(c, r, table)     a store for the combination c of r positions, its suffix a row;
//   store.write(from)            writes the suffix from the row at `from`;
//   store.stepPrefix()           follows the prefix's last value when it rises by one;
//   store.carry(p, x)            follows a carry that raised position p and made x the
//                                prefix's last value.

// Visits `left` ranks from comb (whose suffix must be a row of the table), writing each next
// suffix from its row and stepping the prefix when its suffixes run out. Returns the ranks left
// unvisited (non-zero only when the last combination came first). Aligned to 64 bytes, so that
// its loops lie the same way in the processor's fetch blocks in every binary: the same code
// took 1.7 times as long on C(34, 17) in a build that had placed it 32 bytes past a boundary.
template <class Store, class Visit>
[[gnu::aligned(64)]] std::uint64_t walkTableRanksWith(Combination& comb, const std::uint32_t n, std::uint64_t left,
                                                      const SuffixTable& table, Visit& visit) {
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t k = r - table.s;  // prefix length
  const std::uint32_t top = n - r;      // position i's maximum is i + top
  constexpr std::size_t stride = Store::kStride;
  const typename Store::Row* const rows = Store::rows(table);
  const std::uint64_t* const tailStart = table.tailStart.data();
  const std::uint64_t end = table.rowCount();
  std::uint64_t row = suffixRowOf(table, c + k);
  Store store = Store::load(c, r, table);
  if (k == 0) {
    const std::uint64_t run = end - row < left ? end - row : left;
    for (const typename Store::Row *from = rows + row * stride, *stop = from + run * stride; from != stop;
         from += stride) {
      store.write(from);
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
    const typename Store::Row* from = rows + row * stride;
    for (; run >= 4; run -= 4, from += 4 * stride) {
      store.write(from);
      visitCombination(visit, comb, c);
      store.write(from + stride);
      visitCombination(visit, comb, c);
      store.write(from + 2 * stride);
      visitCombination(visit, comb, c);
      store.write(from + 3 * stride);
      visitCombination(visit, comb, c);
    }
    for (; run != 0; --run, from += stride) {
      store.write(from);
      visitCombination(visit, comb, c);
    }
    if (left == 0) return 0;
    if (x == lastPos + top) {
      // The prefix's last position is at its maximum, so its one suffix is the table's last
      // row, which the suffix holds now; so it stays while carries bring their pivot to its
      // maximum: each is a visit, without a row.
      std::uint32_t p = 0;
      while (pivot.carryToMaximum(c, top, &p)) {
        store.carry(p, x);
        visitCombination(visit, comb, c);
        if (--left == 0) return 0;
      }
    }
    if (x < lastPos + top) {
      c[lastPos] = ++x;
      store.stepPrefix();
    } else {
      std::uint32_t p = 0;
      if (!pivot.carry(c, lastPos, top, x, &p)) return left;  // comb is the last combination
      c[lastPos] = x;
      store.carry(p, x);
    }
    row = tailStart[n - 1 - x];
  }
}
