// The batches' rows that fit one store, for the table kernel's run loop: included (without a
// guard) into a store width's namespace after its kStoreBytes (16, 32 or 64) and
// engine/walk_table_loop.h, inside that width's target options, so that the stores compile
// inline into the loop.
//
// The table holds its rows at a stride of the row's bytes (zeros in the prefix's lanes), so that
// one unaligned load of W = kStoreBytes bytes at a row holds that row and the K - 1 after it,
// K = W / rowBytes, and one OR with the prefix's image repeated K times makes K rows: a store of
// W bytes writes K rows. laneMasks holds, for each prefix element e, the mask of its lanes in
// every row of a store.

template <class T>
struct PackedRows {
  using Row = std::uint8_t;
  using Lanes = std::uint64_t __attribute__((vector_size(kStoreBytes)));
  static constexpr bool kRowEachVisit = true;
  // Every lane of T in a word set to 1, to repeat a value over a word's lanes.
  static constexpr std::uint64_t kEveryLane = sizeof(T) == 1   ? 0x0101010101010101
                                              : sizeof(T) == 2 ? 0x0001000100010001
                                                               : 0x0000000100000001;
  const std::uint8_t* table;
  std::uint8_t* to;
  const std::uint8_t* laneMasks;
  std::uint32_t r, k, rowBytes, storeBytes;  // k: the prefix's length
  Lanes prefix, step;

  // The store for rows from out on, comb's prefix (positions 0 .. r - s - 1) in its image.
  static PackedRows at(T* out, const std::uint32_t* c, std::uint32_t r, std::uint32_t s, const std::uint8_t* table,
                       const std::uint8_t* laneMasks) {
    const std::uint32_t rowBytes = r * sizeof(T);
    PackedRows rows{table, reinterpret_cast<std::uint8_t*>(out), laneMasks, r, r - s, rowBytes,
                    kStoreBytes / rowBytes * rowBytes, Lanes{}, Lanes{}};
    for (std::uint32_t e = 0; e < rows.k; ++e) rows.prefix |= rows.mask(e) & (kEveryLane * c[e]);
    // A lane's value never passes its type's range, so whole words add the step lane by lane.
    if (rows.k != 0) rows.step = rows.mask(rows.k - 1) & kEveryLane;
    return rows;
  }
  Lanes mask(std::uint32_t e) const {
    Lanes m;
    std::memcpy(&m, laneMasks + std::size_t{e} * kStoreBytes, kStoreBytes);
    return m;
  }
  std::size_t stride() const { return rowBytes; }
  const Row* rows(const SuffixTable&) const { return table; }
  void writeRun(const Row* from, std::uint64_t count) {
    std::uint8_t* const stop = to + count * rowBytes;
    for (std::uint8_t* at = to; at < stop; from += storeBytes, at += storeBytes) {
      Lanes v;
      std::memcpy(&v, from, kStoreBytes);
      v |= prefix;
      std::memcpy(at, &v, kStoreBytes);
    }
    to = stop;
  }
  void stepPrefix() { prefix += step; }
  void carry(std::uint32_t p, std::uint32_t x) {
    for (std::uint32_t e = p; e < k; ++e) {
      const Lanes m = mask(e);
      prefix = (prefix & ~m) | (m & (kEveryLane * (x - (k - 1 - e))));
    }
  }
  void finish(const Row* last, std::uint32_t* c) const {
    for (std::uint32_t j = k; j < r; ++j) {
      T value;
      std::memcpy(&value, last + j * sizeof(T), sizeof(T));
      c[j] = value;
    }
  }
};

// Writes k rows from comb's (k at most the ranks from there to the last) and leaves comb at the
// last one.
template <class T>
void fillPacked(T* out, std::uint64_t k, Combination& comb, std::uint32_t n, const SuffixTable& shape,
                const std::uint8_t* table, const std::uint8_t* laneMasks) {
  RowsAreTheVisits visit;
  const auto r = static_cast<std::uint32_t>(comb.size());
  walkTableRows(PackedRows<T>::at(out, comb.data(), r, shape.s, table, laneMasks), comb, n, k, shape, visit);
}
