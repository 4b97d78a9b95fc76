// The table kernel's run loop, written once for every way of storing its rows: included
// (without a guard) into each path's namespace, inside that path's target options, so that its
// row store compiles inline into the loop. walk_table.h includes it for the scalar rows,
// walk_table_wide.h for the SSE2 and AVX2 lanes, and the Python module's batches for rows
// handed over back to back (python/combination_batches.cpp).
//
// The row store, Store, says how a suffix is written from its row:
//   Store::Row, store.stride()   a row's element type, and the elements from one row to the next;
//   store.rows(table)            the table's first row;
//   Store::load(c, r, table)     a store for the combination c of r positions, its suffix a row
//                                (only for walkTableRanksWith, which makes the store itself);
//   store.write(from)            writes the suffix from the row at `from`;
//   store.stepPrefix()           follows the prefix's last value when it rises by one;
//   store.carry(p, x)            follows a carry that raised position p and made x the
//                                prefix's last value.
// A store that writes a whole row a visit, a row of a batch rather than one combination in
// place, says so and has two members more:
//   Store::kRowEachVisit         true: the visits that a carry makes without a row of its own
//                                (the prefix's last value at its maximum) write the last row;
//   store.finish(from, c)        writes the suffix of the last row written, at `from`, over c's.
// It may write a run of rows at once instead of a row at a time:
//   store.writeRun(from, count)  writes `count` rows from the row at `from`.

// Visits `left` ranks from comb (whose suffix must be a row of the table, and which store was
// made for), writing each next suffix from its row and stepping the prefix when its suffixes
// run out. Returns the ranks left unvisited (non-zero only when the last combination came
// first). Aligned to 64 bytes, so that its loops lie the same way in the processor's fetch
// blocks in every binary: the same code took 1.7 times as long on C(34, 17) in a build that had
// placed it 32 bytes past a boundary.
template <class Store, class Visit>
[[gnu::aligned(64)]] std::uint64_t walkTableRows(Store store, Combination& comb, const std::uint32_t n,
                                                 std::uint64_t left, const SuffixTable& table, Visit& visit) {
  using Row = typename Store::Row;
  std::uint32_t* const c = comb.data();
  const auto r = static_cast<std::uint32_t>(comb.size());
  const std::uint32_t k = r - table.s;  // prefix length
  const std::uint32_t top = n - r;      // position i's maximum is i + top
  const std::size_t stride = store.stride();
  const Row* const rows = store.rows(table);
  const std::uint64_t* const tailStart = table.tailStart.data();
  const std::uint64_t end = table.rowCount();
  const Row* const lastRow = rows + (end - 1) * stride;
  std::uint64_t row = suffixRowOf(table, c + k);
  // Writes `count` rows from `from`, visiting each; returns the row past them. Inline in every
  // use, as the loop it was.
  auto writeRows = [&](const Row* from, std::uint64_t count) __attribute__((always_inline)) {
    if constexpr (requires { store.writeRun(from, count); }) {
      store.writeRun(from, count);
      return from + count * stride;
    } else {
      for (; count >= 4; count -= 4, from += 4 * stride) {
        store.write(from);
        visitCombination(visit, comb, c);
        store.write(from + stride);
        visitCombination(visit, comb, c);
        store.write(from + 2 * stride);
        visitCombination(visit, comb, c);
        store.write(from + 3 * stride);
        visitCombination(visit, comb, c);
      }
      for (; count != 0; --count, from += stride) {
        store.write(from);
        visitCombination(visit, comb, c);
      }
      return from;
    }
  };
  // The suffix of the last row written, for a store of whole rows; the others wrote it in place.
  auto finish = [&](const Row* last) __attribute__((always_inline)) {
    if constexpr (requires { store.finish(last, c); }) store.finish(last, c);
  };
  if (k == 0) {
    const std::uint64_t run = end - row < left ? end - row : left;
    const Row* const past = writeRows(rows + row * stride, run);
    if (run != 0) finish(past - stride);
    return left - run;
  }
  // The prefix steps as walkRanks steps a combination: its last value in a register, its pivot
  // carried from one carry to the next.
  const std::uint32_t lastPos = k - 1;
  CarriedPivot pivot(c, lastPos, top);
  std::uint32_t x = c[lastPos];
  for (;;) {
    const std::uint64_t run = end - row < left ? end - row : left;
    left -= run;
    const Row* const past = writeRows(rows + row * stride, run);
    if (left == 0) {
      finish(past - stride);
      return 0;
    }
    if (x == lastPos + top) {
      // The prefix's last position is at its maximum, so its one suffix is the table's last
      // row, which the suffix holds now; so it stays while carries bring their pivot to its
      // maximum: each is a visit, without a row (a store of whole rows writes the last again).
      std::uint32_t p = 0;
      while (pivot.carryToMaximum(c, top, &p)) {
        store.carry(p, x);
        if constexpr (requires { requires Store::kRowEachVisit; }) {
          writeRows(lastRow, 1);
        } else {
          visitCombination(visit, comb, c);
        }
        if (--left == 0) {
          finish(lastRow);
          return 0;
        }
      }
    }
    if (x < lastPos + top) {
      c[lastPos] = ++x;
      store.stepPrefix();
    } else {
      std::uint32_t p = 0;
      if (!pivot.carry(c, lastPos, top, x, &p)) {  // comb is the last combination
        finish(lastRow);
        return left;
      }
      c[lastPos] = x;
      store.carry(p, x);
    }
    row = tailStart[n - 1 - x];
  }
}

// walkTableRows with the store made for comb. (The name in parentheses: this namespace's own,
// not one that another path's store brings along by its base class.)
template <class Store, class Visit>
std::uint64_t walkTableRanksWith(Combination& comb, const std::uint32_t n, std::uint64_t left, const SuffixTable& table,
                                 Visit& visit) {
  return (walkTableRows)(Store::load(comb.data(), static_cast<std::uint32_t>(comb.size()), table), comb, n, left, table,
                       visit);
}
