#pragma once

// The walk over a slice of ranks: the API of the kernels in internal/walk_kernels.h.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../bigint/big_integer.h"
#include "../bigint/precondition_error.h"
#include "combination_at_index.h"
#include "internal/walk_kernels.h"
#include "next_combination.h"

namespace kalvex {

// The timed visitor: it does nothing but make the compiler keep every step's stores, so the
// generation is really done (the barrier costs no instruction).
struct KeepAlive {
  void operator()(const std::uint32_t* data) const noexcept { asm volatile("" : : "r"(data) : "memory"); }
  void operator()(const Combination& comb) const noexcept { (*this)(comb.data()); }
};

namespace detail {

// Refuses, naming the values, what walkSlice cannot walk: r > n or a combination of other
// than r elements (PreconditionError), a negative first, first after last, or last past C(n, r)
// (RankOutOfRange). `where` starts each text.
void checkSlice(const char* where, std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                std::size_t combinationSize);

// Whether the visitor returns bool, which says whether the walk goes on.
template <class Visit>
constexpr bool visitorStops() {
  if constexpr (std::is_invocable_v<Visit&, const std::uint32_t*>) {
    return std::is_same_v<std::invoke_result_t<Visit&, const std::uint32_t*>, bool>;
  } else {
    return std::is_same_v<std::invoke_result_t<Visit&, const Combination&>, bool>;
  }
}

// walkSlice without its checks, for callers that made them once for many slices (a run's
// chunks): the same walk.
template <class Visit>
void walkSuccessorSlice(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                        Combination& comb, Visit& visit, std::atomic<std::uint64_t>* progress = nullptr) {
  walkSliceInChunks<kCountdownChunk>(
      n, r, first, last, comb, visit,
      [n](Combination& c, std::uint64_t ranks, auto& v) { return walkSuccessorRanks(c, n, ranks, v); }, progress);
}

// A visit as a call: the walk holds one copy of the visitor's body, where inlined it holds one
// for every step of its unrolled code (hundreds: a visitor that sums the combination made
// C(30, 15) walk 3.5 times as long, out of the instruction cache).
template <class Visit>
struct CalledVisit {
  Visit* visit;
  [[gnu::noinline]] void operator()(const std::uint32_t* data) const
    requires std::is_invocable_v<Visit&, const std::uint32_t*>
  {
    (*visit)(data);
  }
  [[gnu::noinline]] void operator()(const Combination& comb) const
    requires(!std::is_invocable_v<Visit&, const std::uint32_t*>)
  {
    (*visit)(comb);
  }
};

// The ranks each way of visiting is timed on, where a slice has four times as many.
inline constexpr std::uint64_t kVisitTrialRanks = std::uint64_t{1} << 18;

// walkSuccessorSlice for a visitor of the caller's, which may be light (best inlined into every
// step, as the engine's timed visit is) or do real work (then a call is faster). From r = 4 on,
// where the walk's unrolled steps would hold hundreds of copies of it, the first
// kVisitTrialRanks ranks are walked with the visit inlined, the next as many with it called,
// and the rest the faster way; r <= 3 walks hold a few copies, and inline it. The same visits
// in the same order either way.
template <class Visit>
void walkSuccessorSliceChoosingTheVisit(std::uint32_t n, std::uint32_t r, const BigInteger& first,
                                        const BigInteger& last, Combination& comb, Visit& visit,
                                        std::atomic<std::uint64_t>* progress) {
  if (r <= 3) {
    walkSuccessorSlice(n, r, first, last, comb, visit, progress);
    return;
  }
  CalledVisit<Visit> called{&visit};
  enum class Way { unknown, inlined, called } way = Way::unknown;
  const CombinationBounds bounds = makeCombinationBounds(n, r);
  auto walkChunk = [&](Combination& c, std::uint64_t ranks, Visit& inlined) -> std::uint64_t {
    if (way == Way::unknown && ranks >= 4 * kVisitTrialRanks) {
      auto timed = [&](auto& visitor, std::uint64_t& left) {
        const auto start = std::chrono::steady_clock::now();
        left = walkSuccessorRanks(c, n, kVisitTrialRanks, visitor);
        return std::chrono::steady_clock::now() - start;
      };
      std::uint64_t left = 0;
      const auto inlinedTime = timed(inlined, left);
      if (left != 0 || !nextCombination(c, bounds)) return left + (ranks - kVisitTrialRanks);
      const auto calledTime = timed(called, left);
      if (left != 0 || !nextCombination(c, bounds)) return left + (ranks - 2 * kVisitTrialRanks);
      way = calledTime < inlinedTime ? Way::called : Way::inlined;
      ranks -= 2 * kVisitTrialRanks;
    }
    if (way == Way::unknown) way = Way::inlined;  // too short a slice to time
    return way == Way::called ? walkSuccessorRanks(c, n, ranks, called) : walkSuccessorRanks(c, n, ranks, inlined);
  };
  walkSliceInChunks<kCountdownChunk>(n, r, first, last, comb, visit, walkChunk, progress);
}

// The walk for a visitor that may stop it: one successor step a rank. Returns false when the
// visitor stopped it.
template <class Visit>
bool walkSliceStoppably(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
                        Combination& comb, Visit& visit, std::atomic<std::uint64_t>* progress) {
  combinationAtAnyIndex(n, r, comb, first);
  BigInteger left = last;
  left -= first;
  const CombinationBounds bounds = makeCombinationBounds(n, r);
  std::uint64_t walked = 0;
  bool goes = true;
  while (!left.isZero()) {
    if constexpr (std::is_invocable_v<Visit&, const std::uint32_t*>) {
      goes = visit(static_cast<const std::uint32_t*>(comb.data()));
    } else {
      goes = visit(static_cast<const Combination&>(comb));
    }
    ++walked;
    --left;
    if (!goes || left.isZero() || r == 0) break;
    nextCombination(comb, bounds);
  }
  if (progress != nullptr) progress->fetch_add(walked, std::memory_order_relaxed);
  return goes;
}

}  // namespace detail

// Produces, in lexicographic order, the combinations of ranks first .. last - 1 of the
// r-element combinations of an n-element set, as a worker does: comb (r elements, owned by
// the caller) is set to the combination at rank `first` by unranking, even for an empty
// slice, and then stepped to its successor in place once per further rank. visit(comb) is
// called once per rank of the slice, in order (a visitor may instead take the data pointer,
// `const std::uint32_t*`); afterwards comb holds the last one visited. Every rank is counted,
// by a 64-bit countdown per 2^62 ranks, wherever the slice lies. With r = 0 the one
// combination, empty, is visited once. With a progress counter, the ranks walked are added to
// it every kProgressChunk ranks. From r = 4 on a visitor is inlined into the walk's unrolled
// steps or called from them, whichever a trial on the slice's first ranks finds faster (a light
// one inlines, one that reads the whole combination is called). A visitor that returns bool
// stops the walk by returning false
// (it is walked one successor step a rank, at a few nanoseconds each); walkSlice then returns
// false, else true. n comes first, r second. Before anything is visited it raises
// PreconditionError (a std::invalid_argument) for r > n or a comb of other than r elements, and
// RankOutOfRange (a std::out_of_range) for a negative first, first after last, or last past
// C(n, r); these checks cost at most one count C(n, r) a call, never a step.
template <class Visit>
bool walkSlice(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last,
               Combination& comb, Visit&& visit, std::atomic<std::uint64_t>* progress = nullptr) {
  detail::checkSlice("walkSlice", n, r, first, last, comb.size());
  using Visitor = std::remove_reference_t<Visit>;
  if constexpr (detail::visitorStops<Visitor>()) {
    return detail::walkSliceStoppably(n, r, first, last, comb, visit, progress);
  } else if constexpr (std::is_same_v<std::remove_cv_t<Visitor>, KeepAlive>) {
    detail::walkSuccessorSlice(n, r, first, last, comb, visit, progress);  // the light visit, inlined
    return true;
  } else {
    detail::walkSuccessorSliceChoosingTheVisit(n, r, first, last, comb, visit, progress);
    return true;
  }
}

}  // namespace kalvex
