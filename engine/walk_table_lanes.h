// The table kernel's rows over two vectors of lanes, written once for the paths that store a row
// in two: included (without a guard) into a path's namespace after its LaneVector, inside that
// path's target options, so that every store compiles inline into the loop. SSE2 writes the
// last eight positions in two 16-byte halves, AVX2 the last sixteen in two 32-byte ones.
//
// The path's LaneVector holds the lanes of one vector:
//   LaneVector::at(start, from)   the lanes from lane `from` of a path's start;
//   lanes.stepPrefix()            follows the prefix's last value rising by one;
//   lanes.carry(pLane, x)         follows a carry from lane pLane with x the prefix's new last value;
//   lanes.write(to, from, half)   writes the half `half` (0 or 1) of the row at `from` at `to`.

template <std::uint32_t L>
struct TwoLaneVectors : WideRowsOf<L> {
  using Row = typename WideRowsOf<L>::Row;
  LaneVector low, high;
  static TwoLaneVectors load(std::uint32_t* c, std::uint32_t r, const SuffixTable& table) {
    const LaneStartOf<L> l(c + (r - L), table.s, table.base);
    return {{c + (r - L), r}, LaneVector::at(l, 0), LaneVector::at(l, L / 2)};
  }
  void stepPrefix() {
    low.stepPrefix();
    high.stepPrefix();
  }
  void carry(std::uint32_t p, std::uint32_t x) {
    low.carry(this->laneOf(p), x);
    high.carry(this->laneOf(p), x);
  }
  void write(const Row* from) const {
    low.write(this->cL, from, 0);
    high.write(this->cL + L / 2, from, 1);
  }
};
