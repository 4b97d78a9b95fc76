#pragma once

// The order statistics every figure of Kalvex's is drawn from: one median and one quantile,
// for the summaries, the sweep's table, the workers' report and the comparison alike.
#include <vector>

namespace kalvex {

// The median of sorted values: the middle one, or the mean of the two middle ones. NaN for none.
double medianOfSorted(const std::vector<double>& sorted);
// The median of values in any order, the same figure as medianOfSorted of them sorted.
double medianOf(std::vector<double> values);
// The q-quantile (0 ≤ q ≤ 1) of sorted values, interpolated between the two nearest ranks
// (the "linear" method, numpy's default). NaN for no values.
double quantileOfSorted(const std::vector<double>& sorted, double q);

}  // namespace kalvex
