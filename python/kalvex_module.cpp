// kalvex._core: the combinatorics core for Python. Exact counts, unranking and ranking of any
// size, and the lexicographic order in numpy batches. Python integers cross as bytes, so a
// count of any number of digits does (no decimal text, which Python limits).
#include <gmp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bigint/big_integer.h"
#include "combinatorics/combination_at_index.h"
#include "combinatorics/combination_count.h"
#include "combinatorics/combination_rank.h"
#include "combinatorics/log_gamma.h"
#include "combinatorics/next_combination.h"
#include "platform/platform.h"
#include "python/combination_batches.h"

namespace py = pybind11;

namespace kalvex {
namespace {

constexpr std::uint64_t kLargestSet = 0xFFFFFFFFu;  // n is a 32-bit index
// From this many elements on a count, unranking or ranking runs with the GIL released.
constexpr std::uint32_t kReleaseFrom = 4096;
// A batch of at most this many values is made with the GIL held: on two threads, batches of
// 1,024 rows released and retook it for 0.42 times one thread's rate.
constexpr std::uint64_t kReleaseFromValues = std::uint64_t{1} << 16;
// The default batch: as many rows as 4 MiB holds (65,536 rows of C(20, 16), 419 of r = 5000).
constexpr std::uint64_t kDefaultBatchBytes = std::uint64_t{4} << 20;

// A Python integer (anything with __index__) as a BigInteger; TypeError for anything else.
BigInteger bigFromPython(py::handle value) {
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow == 0) {
    if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
    return BigInteger(static_cast<std::int64_t>(small));
  }
  const bool negative = overflow < 0;
  const py::object magnitude = negative ? py::reinterpret_steal<py::object>(PyNumber_Absolute(index.ptr())) : index;
  const auto bits = magnitude.attr("bit_length")().cast<std::size_t>();
  const py::bytes raw = magnitude.attr("to_bytes")((bits + 7) / 8, "little");
  const std::string_view data = raw;
  TempMpz z;
  mpz_import(z.z, data.size(), -1, 1, 0, 0, data.data());
  if (negative) mpz_neg(z.z, z.z);
  return BigInteger::fromMpz(z.z);
}

// A BigInteger as a Python int.
py::int_ bigToPython(const BigInteger& value) {
  if (value.isInline()) return py::reinterpret_steal<py::int_>(PyLong_FromUnsignedLongLong(value.toUint64()));
  MpzScratch scratch;
  mpz_srcptr z = value.mpzView(scratch);
  std::string data((mpz_sizeinbase(z, 2) + 7) / 8, '\0');
  std::size_t written = 0;
  mpz_export(data.data(), &written, -1, 1, 0, 0, z);
  data.resize(written);
  py::int_ magnitude = py::module_::import("builtins").attr("int").attr("from_bytes")(py::bytes(data), "little");
  if (mpz_sgn(z) < 0) return py::reinterpret_steal<py::int_>(PyNumber_Negative(magnitude.ptr()));
  return magnitude;
}

// A set size or a combination size: a non-negative integer below 2^32.
std::uint32_t sizeFromPython(py::handle value, const char* name) {
  const BigInteger v = bigFromPython(value);
  if (v.sign() == BigInteger::negative) throw py::value_error(std::string(name) + " must be non-negative");
  if (!v.isInline() || v.toUint64() > kLargestSet) {
    throw py::value_error(std::string(name) + " must be below 2**32");
  }
  return v.toUint32();
}

void checkSizes(std::uint32_t n, std::uint32_t r) {
  if (r > n) throw py::value_error("r must not exceed n (r = " + std::to_string(r) + ", n = " + std::to_string(n) + ")");
}

// Runs f with the GIL released when the work is large enough for another thread to gain, on a
// thread of its own, while this one looks for signals every 50 ms: Ctrl+C raises
// KeyboardInterrupt at once rather than when a count of many seconds ends. f owns what it
// reads (it is copied), since a computation so left finishes alone: GMP's multiplications
// cannot be stopped midway. It sees `stop` set, for the loops that can look.
template <class F>
auto interruptible(std::uint32_t n, F f) -> decltype(f(std::declval<const std::atomic<bool>&>())) {
  using Result = decltype(f(std::declval<const std::atomic<bool>&>()));
  if (n < kReleaseFrom) {
    const std::atomic<bool> never{false};
    return f(never);
  }
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Result> value;
    std::exception_ptr error;
    std::atomic<bool> stop{false};
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, f]() mutable {
      std::optional<Result> value;
      std::exception_ptr error;
      try {
        value.emplace(f(state->stop));
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(state->mutex);
      state->value = std::move(value);
      state->error = error;
      state->done = true;
      state->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had: the work is done here, as it is
    py::gil_scoped_release release;
    return f(state->stop);
  }
  for (;;) {
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(state->mutex);
      if (state->finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return state->done; })) break;
    }
    if (PyErr_CheckSignals() != 0) {
      state->stop = true;
      throw py::error_already_set();
    }
  }
  if (state->error) std::rethrow_exception(state->error);
  return std::move(*state->value);
}

// Raised from a loop that saw `stop`: the caller has raised KeyboardInterrupt already.
struct Stopped {};

// A count's memory, judged before GMP is asked for it: GMP cannot fail an allocation (it ends
// the process), so a count that could not be held is MemoryError here. Forming C(n, r) and
// handing it to Python takes its own bytes several times over: 7.9 times at its peak, measured
// for C(2^28, 2^27) (33.5 MB; 264 MB at the peak, the interpreter's 10 MB included).
constexpr double kCountCopies = 10;
// `copies` is how many times the count's bytes are needed.
void checkCountFits(std::uint32_t n, std::uint32_t r, double copies) {
  if (r > n) return;
  const double bits = logCount(n, r) / std::log(2.0);
  const double needed = copies * bits / 8;
  const std::uint64_t usable = usableMemoryBytes();
  if (usable != 0 && needed > static_cast<double>(usable)) {
    const double digits = bits * std::log10(2.0);
    char text[256];
    std::snprintf(text, sizeof text,
                  "C(%u, %u) has about %.3g digits: it needs about %.3g GB of memory, and this process can use %.3g GB",
                  n, r, digits, needed / 1e9, static_cast<double>(usable) / 1e9);
    PyErr_SetString(PyExc_MemoryError, text);
    throw py::error_already_set();
  }
}

py::int_ pyCount(py::handle nValue, py::handle rValue) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const std::uint32_t r = sizeFromPython(rValue, "r");
  if (r > n) return py::int_(0);  // as math.comb
  checkCountFits(n, r, kCountCopies);
  return bigToPython(interruptible(n, [n, r](const std::atomic<bool>&) { return combinationCount(r, n); }));
}

// The Python ints 0 .. size() - 1, made once and shared by the tuples unrank returns, as
// Python shares its own small ints: a combination of C(1000, 500) is then 500 new references,
// not 500 new objects to make and free. Grown to the n of a call, up to kSharedInts values
// (1.8 MB); used with the GIL held, and kept to the end of the process.
class SharedInts {
 public:
  static constexpr std::uint32_t kSharedInts = 1u << 16;
  void reserve(std::uint32_t n) {
    const std::uint32_t size = std::min(n, kSharedInts);
    while (ints_.size() < size) {
      PyObject* value = PyLong_FromUnsignedLong(static_cast<unsigned long>(ints_.size()));
      if (value == nullptr) throw py::error_already_set();
      ints_.push_back(value);
    }
  }
  // The ints made: ints()[v] is v, for v below size().
  PyObject* const* ints() const { return ints_.data(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(ints_.size()); }
  // A new reference to v, nullptr with the error set when none could be made.
  PyObject* get(std::uint32_t v) const {
    if (v < ints_.size()) {
      Py_INCREF(ints_[v]);
      return ints_[v];
    }
    return PyLong_FromUnsignedLong(v);
  }

 private:
  std::vector<PyObject*> ints_;
};

SharedInts& sharedInts(std::uint32_t n) {
  static auto* ints = new SharedInts;  // never destroyed: the ints outlive any module state
  ints->reserve(n);
  return *ints;
}

py::tuple unrank(py::handle nValue, py::handle rValue, py::handle rankValue) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const std::uint32_t r = sizeFromPython(rValue, "r");
  checkSizes(n, r);
  checkCountFits(n, r, kCountCopies);
  const std::optional<Combination> found =
      interruptible(n, [n, r, rank = bigFromPython(rankValue)](const std::atomic<bool>& stop) mutable
                    -> std::optional<Combination> {
        const BigInteger total = combinationCount(r, n);
        if (rank.sign() == BigInteger::negative) rank += total;  // from the end, as a sequence's index
        if (rank.sign() == BigInteger::negative || !(rank < total)) return std::nullopt;
        Combination c(r, 0);
        if (r == 0) return c;  // the one empty combination, of rank 0
        combinationAtIndex(n, r, c, rank, [&stop](std::uint32_t) {
          if (stop) throw Stopped{};
        });
        return c;
      });
  if (!found) throw py::index_error("rank out of range: C(n, r) = C(" + std::to_string(n) + ", " + std::to_string(r) + ")");
  const Combination& comb = *found;
  py::tuple out(r);
  SharedInts& ints = sharedInts(n);
  for (std::uint32_t i = 0; i < r; ++i) {
    PyObject* value = ints.get(comb[i]);
    if (value == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(out.ptr(), i, value);  // a new tuple's slot, which takes the reference
  }
  return out;
}

py::int_ rank(py::handle nValue, py::handle combination) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  Combination comb;
  // Judged as the elements come: an iterator without end (itertools.repeat(0)) is refused at
  // its second element, not read until memory runs out.
  for (py::handle item : py::iter(combination)) {
    const BigInteger v = bigFromPython(item);
    if (v.sign() == BigInteger::negative || !v.isInline() || v.toUint64() >= n) {
      throw py::value_error("not a combination of n = " + std::to_string(n) + ": element " + bigIntegerToString(v) +
                            " is not in 0 .. n - 1");
    }
    if (!comb.empty() && v.toUint32() <= comb.back()) {
      throw py::value_error("not a combination of n = " + std::to_string(n) + ": the indices must increase, and " +
                            std::to_string(v.toUint32()) + " follows " + std::to_string(comb.back()));
    }
    comb.push_back(v.toUint32());
  }
  if (const auto fault = combinationFault(n, comb)) throw py::value_error("not a combination of n = " + std::to_string(n) + ": " + *fault);
  checkCountFits(n, static_cast<std::uint32_t>(comb.size()), kCountCopies);
  return bigToPython(interruptible(n, [n, comb](const std::atomic<bool>&) { return combinationRank(n, comb); }));
}

// The iterator kalvex.combinations returns.
class Combinations {
 public:
  Combinations(std::uint32_t n, std::uint32_t r, const BigInteger& first, const BigInteger& last, std::uint64_t batch)
      : n_(n), batch_(batch), batches_(n, r, first, last) {}

  py::array next() {
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) throw py::value_error("combinations iterator already executing");
    struct Idle {
      std::atomic<bool>& busy;
      ~Idle() { busy = false; }
    } done{busy_};
    if (batches_.left().isZero()) throw py::stop_iteration();
    switch (CombinationBatches::valueBytesFor(n_)) {
      case 1: return make<std::uint8_t>();
      case 2: return make<std::uint16_t>();
      default: return make<std::uint32_t>();
    }
  }

 private:
  template <class T>
  py::array make() {
    const BigInteger& left = batches_.left();
    const std::uint64_t k = left.isInline() && left.toUint64() < batch_ ? left.toUint64() : batch_;
    const std::uint32_t r = batches_.r();
    const std::uint64_t spare = CombinationBatches::spareRows(r, sizeof(T));
    py::array_t<T> rows({static_cast<py::ssize_t>(k + spare), static_cast<py::ssize_t>(r)});
    T* data = rows.mutable_data();
    if (k * r >= kReleaseFromValues) {  // small batches keep the GIL: releasing costs more than it frees
      py::gil_scoped_release release;
      batches_.fill(data, k);
    } else {
      batches_.fill(data, k);
    }
    if (spare == 0) return rows;
    return rows[py::slice(0, static_cast<py::ssize_t>(k), 1)];  // the first k rows, still C-contiguous
  }

  std::uint32_t n_;
  std::uint64_t batch_;
  CombinationBatches batches_;
  std::atomic<bool> busy_{false};
};

Combinations* combinations(py::handle nValue, py::handle rValue, py::handle firstValue, py::handle lastValue,
                           py::handle batchValue) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const std::uint32_t r = sizeFromPython(rValue, "r");
  checkSizes(n, r);
  checkCountFits(n, r, kCountCopies);
  const BigInteger total = interruptible(n, [n, r](const std::atomic<bool>&) { return combinationCount(r, n); });
  const BigInteger first = bigFromPython(firstValue);
  const BigInteger last = lastValue.is_none() ? total : bigFromPython(lastValue);
  if (first.sign() == BigInteger::negative || total < first) throw py::index_error("first is out of range 0 .. C(n, r)");
  if (last < first || total < last) throw py::index_error("last is out of range first .. C(n, r)");
  if (batchValue.is_none()) {  // rows of a few MiB in all, whatever r: never a batch of gigabytes
    const std::uint64_t rowBytes = std::uint64_t{std::max(r, 1u)} * CombinationBatches::valueBytesFor(n);
    return new Combinations(n, r, first, last, std::max<std::uint64_t>(1, kDefaultBatchBytes / rowBytes));
  }
  const BigInteger batch = bigFromPython(batchValue);
  if (batch.sign() != BigInteger::positive || !batch.isInline() || batch.toUint64() > (std::uint64_t{1} << 40)) {
    throw py::value_error("batch must be a positive integer up to 2**40");
  }
  return new Combinations(n, r, first, last, batch.toUint64());
}

// The rows of combinations for ranks given as an array or a sequence: unrank_many(n, r, ranks)
// is a (k, r) array of the smallest unsigned type that holds n - 1. A rank of any size; a
// negative one counts from the end, as unrank's.
template <class T>
py::array unrankRows(std::uint32_t n, std::uint32_t r, const std::vector<BigInteger>& ranks, const BigInteger& total) {
  py::array_t<T> rows({static_cast<py::ssize_t>(ranks.size()), static_cast<py::ssize_t>(r)});
  T* out = rows.mutable_data();
  Combination c(r, 0);
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    if (r == 0) continue;
    combinationAtIndex(n, r, c, ranks[i], total);
    for (std::uint32_t j = 0; j < r; ++j) out[i * r + j] = static_cast<T>(c[j]);
  }
  return rows;
}

py::array unrankMany(py::handle nValue, py::handle rValue, py::handle ranksValue) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const std::uint32_t r = sizeFromPython(rValue, "r");
  checkSizes(n, r);
  checkCountFits(n, r, kCountCopies);
  const BigInteger total = combinationCount(r, n);
  std::vector<BigInteger> ranks;
  const py::object numpy = py::module_::import("numpy");
  const bool isArray = py::isinstance(ranksValue, numpy.attr("ndarray"));
  if (isArray && py::str(ranksValue.attr("dtype").attr("kind")).cast<std::string>().find_first_of("iu") == 0) {
    // An integer array: read as int64 or uint64 values, with no Python object a rank.
    const bool isSigned = py::str(ranksValue.attr("dtype").attr("kind")).cast<std::string>() == "i";
    const py::array flat = numpy.attr("ascontiguousarray")(ranksValue.attr("ravel")(),
                                                            isSigned ? "int64" : "uint64");
    const auto size = static_cast<std::size_t>(flat.size());
    ranks.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      ranks.push_back(isSigned ? BigInteger(static_cast<const std::int64_t*>(flat.data())[i])
                               : BigInteger(static_cast<const std::uint64_t*>(flat.data())[i]));
    }
    if (py::cast<py::array>(ranksValue).ndim() != 1) throw py::value_error("ranks must be one-dimensional");
  } else {
    for (py::handle item : py::iter(ranksValue)) ranks.push_back(bigFromPython(item));
  }
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    if (ranks[i].sign() == BigInteger::negative) ranks[i] += total;
    if (ranks[i].sign() == BigInteger::negative || !(ranks[i] < total)) {
      throw py::index_error("rank out of range at index " + std::to_string(i) + ": C(n, r) = C(" + std::to_string(n) +
                            ", " + std::to_string(r) + ")");
    }
  }
  switch (CombinationBatches::valueBytesFor(n)) {
    case 1: return unrankRows<std::uint8_t>(n, r, ranks, total);
    case 2: return unrankRows<std::uint16_t>(n, r, ranks, total);
    default: return unrankRows<std::uint32_t>(n, r, ranks, total);
  }
}

// Rows of combinations of uniform ranks, from random bytes that numpy's Generator drew:
// each rank is the next `wordBytes` bytes (little-endian) cut to the count's bit length,
// refused when not below the count (at most half the draws on average). Returns the rows
// made, at most k, and how many bytes were used; the caller draws more while rows are short.
py::tuple sampleRows(py::handle nValue, py::handle rValue, std::uint64_t k, py::bytes randomBytes) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const std::uint32_t r = sizeFromPython(rValue, "r");
  checkSizes(n, r);
  checkCountFits(n, r, kCountCopies);
  const BigInteger total = combinationCount(r, n);
  MpzScratch scratch;
  mpz_srcptr count = total.mpzView(scratch);
  const std::size_t bits = mpz_sizeinbase(count, 2);
  const std::size_t wordBytes = (bits + 7) / 8;
  const std::string_view data = randomBytes;
  std::vector<BigInteger> ranks;
  std::size_t used = 0;
  TempMpz value;
  while (ranks.size() < k && used + wordBytes <= data.size()) {
    mpz_import(value.z, wordBytes, -1, 1, 0, 0, data.data() + used);
    used += wordBytes;
    mpz_tdiv_r_2exp(value.z, value.z, bits);
    if (mpz_cmp(value.z, count) < 0) ranks.push_back(BigInteger::fromMpz(value.z));
  }
  py::array rows;
  switch (CombinationBatches::valueBytesFor(n)) {
    case 1: rows = unrankRows<std::uint8_t>(n, r, ranks, total); break;
    case 2: rows = unrankRows<std::uint16_t>(n, r, ranks, total); break;
    default: rows = unrankRows<std::uint32_t>(n, r, ranks, total); break;
  }
  return py::make_tuple(rows, used);
}

// The ranks of the rows of a (k, r) integer array: a uint64 array where C(n, r) fits 64 bits,
// else an array of Python ints (dtype object).
py::array rankMany(py::handle nValue, py::handle rowsValue) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const py::object numpy = py::module_::import("numpy");
  const py::array given = numpy.attr("asarray")(rowsValue);
  const std::string kind = py::str(given.attr("dtype").attr("kind")).cast<std::string>();
  if (given.ndim() != 2) throw py::value_error("rows must be a two-dimensional array of shape (k, r)");
  if (kind != "i" && kind != "u") throw py::type_error("rows must be an array of integers, not of " +
                                                       py::str(given.attr("dtype")).cast<std::string>());
  const py::array rows = numpy.attr("ascontiguousarray")(given, "int64");
  const auto k = static_cast<std::size_t>(rows.shape(0));
  const auto r = static_cast<std::uint32_t>(rows.shape(1));
  const auto* values = static_cast<const std::int64_t*>(rows.data());
  checkCountFits(n, r, kCountCopies);
  const bool wide = r <= n && !(combinationCount(r, n) < BigInteger(std::uint64_t{1} << 63) * BigInteger(2u));
  Combination c(r, 0);
  py::array_t<std::uint64_t> small(wide ? 0 : static_cast<py::ssize_t>(k));
  py::list big;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::uint32_t j = 0; j < r; ++j) {
      const std::int64_t v = values[i * r + j];
      if (v < 0 || static_cast<std::uint64_t>(v) >= n) {
        throw py::value_error("row " + std::to_string(i) + " is not a combination of n = " + std::to_string(n) +
                              ": element " + std::to_string(v) + " is not in 0 .. n - 1");
      }
      c[j] = static_cast<std::uint32_t>(v);
    }
    if (const auto fault = combinationFault(n, c)) {
      throw py::value_error("row " + std::to_string(i) + " is not a combination of n = " + std::to_string(n) + ": " +
                            *fault);
    }
    const BigInteger rank = combinationRank(n, c);
    if (wide) {
      big.append(bigToPython(rank));
    } else {
      small.mutable_data()[i] = rank.toUint64();
    }
  }
  if (!wide) return small;
  return numpy.attr("array")(big, "object");
}

// The iterator kalvex.tuples returns: tuples as itertools.combinations makes them, of ints
// or of a pool's items. As itertools does, a tuple that nobody else holds is refilled for the
// next combination rather than made anew, from the position that moved on; and where the
// caller still holds the last one while it asks for the next (a generator's `for c in ...`),
// the one before it is, so that such a caller too gets refilled tuples, two in turn. A type of
// CPython's own (tp_iternext), not a pybind11 class: a bound method's dispatch took 80 ns a
// tuple.
struct TuplesObject {
  PyObject_HEAD
  std::uint32_t r;
  std::uint32_t maxValue;  // n - 1
  std::uint64_t left;      // tuples still to give; more than 2^64 are given in turns of `more`
  std::uint32_t* comb;     // the combination, r values
  PyObject* tuples[2];     // the last two tuples given, or nullptr
  std::uint32_t given;     // which of them was given last
  std::uint32_t itemCount; // how many `items` holds: an int from there on is made
  PyObject* const* items;  // the pool's items, else the shared ints
  std::uint32_t stale[2];  // for each tuple, the first position where it differs from comb (r: none)
  BigInteger* more;        // what lies past `left`, or nullptr
  PyObject* pool;          // a tuple of n items, or nullptr for the ints
};

// A new reference to the item for index v.
inline PyObject* tupleItem(const TuplesObject* t, std::uint32_t v) {
  if (v < t->itemCount) [[likely]] {
    PyObject* item = t->items[v];
    Py_INCREF(item);
    return item;
  }
  return PyLong_FromUnsignedLong(v);
}

// The lexicographic successor of t->comb (r >= 1), as nextCombination steps it; returns the
// first position that moved (every one after it is rewritten).
inline std::uint32_t stepTuple(TuplesObject* t) {
  std::uint32_t* c = t->comb;
  const std::uint32_t last = t->r - 1;
  if (c[last] < t->maxValue) [[likely]] {
    ++c[last];
    return last;
  }
  std::uint32_t i = last, m = t->maxValue;
  while (c[i] == m) {
    --i;
    --m;
  }
  std::uint32_t v = c[i] + 1;
  for (std::uint32_t p = i; p <= last; ++p) c[p] = v++;
  return i;
}

// A new tuple of t->comb's items; a new reference, nullptr on failure.
[[gnu::noinline, gnu::cold]] PyObject* freshTuple(TuplesObject* t) {
  PyObject* fresh = PyTuple_New(t->r);
  if (fresh == nullptr) return nullptr;
  for (std::uint32_t j = 0; j < t->r; ++j) {
    PyObject* item = tupleItem(t, t->comb[j]);
    if (item == nullptr) {
      Py_DECREF(fresh);
      return nullptr;
    }
    PyTuple_SET_ITEM(fresh, j, item);
  }
  return fresh;
}

// Refills tuple k of the two, which nobody else holds, for comb (whose step moved position
// `moved` on), and gives it: a new reference; nullptr when an item cannot be made.
PyObject* refillTuple(TuplesObject* t, std::uint32_t k, std::uint32_t moved) {
  PyObject* next = t->tuples[k];
  for (std::uint32_t j = std::min(moved, t->stale[k]); j < t->r; ++j) {
    PyObject* old = PyTuple_GET_ITEM(next, j);
    PyObject* item = tupleItem(t, t->comb[j]);
    if (item == nullptr) [[unlikely]] return nullptr;
    PyTuple_SET_ITEM(next, j, item);
    Py_DECREF(old);
  }
  t->stale[k] = t->r;
  t->given = k;
  Py_INCREF(next);
  return next;
}

// Whether more tuples are left past a count of 2^64 or more, taken from `more` in turns.
[[gnu::noinline, gnu::cold]] bool refillTuples(TuplesObject* t) {
  if (t->more == nullptr || t->more->isZero()) return false;
  const std::uint64_t turn = t->more->isInline() ? t->more->toUint64() : std::uint64_t{1} << 62;
  *t->more -= BigInteger(turn);
  t->left = turn;
  return true;
}

// The step of the last position alone to v, in a tuple nobody else holds, to an item of the
// table, from one (old) that something besides the tuple holds too: letting go frees nothing.
[[gnu::always_inline]] inline void stepLastPosition(TuplesObject* t, PyObject* tuple, std::uint32_t last,
                                                    std::uint32_t v, PyObject* old) {
  --t->left;
  t->comb[last] = v;
  PyObject* const item = t->items[v];
  Py_INCREF(item);
  PyTuple_SET_ITEM(tuple, last, item);
  Py_SET_REFCNT(old, Py_REFCNT(old) - 1);
}

// Every step but the commonest (below). First the commonest where the caller still holds the
// last tuple (a for loop's variable): only the last position moves, in the one before it, which
// differs from comb in that position alone, to an item of the table, from one that something
// besides the tuple holds too.
[[gnu::noinline]] PyObject* tuplesNextSlowly(TuplesObject* t) {
  const std::uint32_t given = t->given, other = given ^ 1, lastPosition = t->r - 1;
  PyObject* const spare = t->tuples[other];
  if (t->left != 0 && spare != nullptr && Py_REFCNT(spare) == 1 && t->stale[other] == lastPosition) [[likely]] {
    const std::uint32_t v = t->comb[lastPosition] + 1;
    PyObject* const old = PyTuple_GET_ITEM(spare, lastPosition);
    if (v <= t->maxValue && v < t->itemCount && Py_REFCNT(old) > 1) [[likely]] {
      stepLastPosition(t, spare, lastPosition, v, old);
      t->stale[given] = lastPosition;  // it held comb until now
      t->given = other;
      Py_INCREF(spare);
      return spare;
    }
  }
  if (t->left == 0 && !refillTuples(t)) [[unlikely]] return nullptr;  // StopIteration
  --t->left;
  const bool first = t->tuples[0] == nullptr && t->tuples[1] == nullptr;
  const std::uint32_t moved = first ? 0 : stepTuple(t);  // the first is comb itself (r = 0 has no other)
  const std::uint32_t last = t->given, before = last ^ 1;
  if (t->tuples[last] != nullptr && Py_REFCNT(t->tuples[last]) == 1) {  // the caller let the last one go
    t->stale[before] = 0;  // not kept up to date while the last one serves
    return refillTuple(t, last, moved);
  }
  t->stale[last] = std::min(t->stale[last], moved);
  if (t->tuples[before] != nullptr && Py_REFCNT(t->tuples[before]) == 1) return refillTuple(t, before, moved);
  // The caller holds both (or this is the first): a fresh one takes the place of the one before.
  PyObject* fresh = freshTuple(t);
  if (fresh == nullptr) [[unlikely]] return nullptr;
  Py_XDECREF(t->tuples[before]);  // the caller's now
  t->tuples[before] = fresh;
  t->stale[before] = t->r;
  t->given = before;
  Py_INCREF(fresh);
  return fresh;
}

// A carry in the last tuple given, which the caller let go, the other waiting to be rewritten
// whole: the positions from the one the carry raised on take their new items.
[[gnu::noinline]] PyObject* carryInto(TuplesObject* t) {
  --t->left;
  return refillTuple(t, t->given, stepTuple(t));
}

// The commonest steps, where the caller let the last tuple go (as itertools would refill it)
// and the other tuple waits to be rewritten whole: a carry (above), or only the last position
// moving, to an item of the table, from one that something besides the tuple holds too (so
// that letting go of it frees nothing). The checks are in that order: the first two hold off
// r = 0's positions.
PyObject* tuplesNext(PyObject* self) {
  auto* t = reinterpret_cast<TuplesObject*>(self);
  PyObject* const tuple = t->tuples[t->given];
  if (t->left != 0 && tuple != nullptr && Py_REFCNT(tuple) == 1 && t->stale[t->given ^ 1] == 0) [[likely]] {
    const std::uint32_t last = t->r - 1;
    const std::uint32_t v = t->comb[last] + 1;
    if (v > t->maxValue) return carryInto(t);
    PyObject* const old = PyTuple_GET_ITEM(tuple, last);
    if (v < t->itemCount && Py_REFCNT(old) > 1) [[likely]] {
      stepLastPosition(t, tuple, last, v, old);
      Py_INCREF(tuple);
      return tuple;
    }
  }
  return tuplesNextSlowly(t);
}

void tuplesDealloc(PyObject* self) {
  auto* t = reinterpret_cast<TuplesObject*>(self);
  Py_XDECREF(t->pool);
  Py_XDECREF(t->tuples[0]);
  Py_XDECREF(t->tuples[1]);
  delete t->more;
  delete[] t->comb;
  Py_TYPE(self)->tp_free(self);
}

PyObject* tuplesLengthHint(PyObject* self, PyObject*) {
  const auto* t = reinterpret_cast<const TuplesObject*>(self);
  const bool beyond = t->more != nullptr && !t->more->isZero();
  return PyLong_FromSsize_t(beyond || t->left > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)
                                ? PY_SSIZE_T_MAX
                                : static_cast<Py_ssize_t>(t->left));
}

PyMethodDef tuplesMethods[] = {
    {"__length_hint__", tuplesLengthHint, METH_NOARGS, "How many tuples are left (at most sys.maxsize)."},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject tuplesType = [] {
  PyTypeObject type{};  // every slot empty but the ones set here
  type.ob_base = PyVarObject{PyObject_HEAD_INIT(nullptr) 0};
  type.tp_name = "kalvex._core.Tuples";
  type.tp_basicsize = sizeof(TuplesObject);
  type.tp_dealloc = tuplesDealloc;
  type.tp_flags = Py_TPFLAGS_DEFAULT;
  type.tp_doc = "An iterator of tuples, as itertools.combinations gives them. Made by kalvex.tuples.";
  type.tp_iter = PyObject_SelfIter;
  type.tp_iternext = tuplesNext;
  type.tp_methods = tuplesMethods;
  return type;
}();

py::object tuples(py::handle nValue, py::handle rValue, py::handle firstValue, py::handle lastValue, py::handle pool) {
  const std::uint32_t n = sizeFromPython(nValue, "n");
  const std::uint32_t r = sizeFromPython(rValue, "r");
  checkSizes(n, r);
  checkCountFits(n, r, kCountCopies);
  const BigInteger total = combinationCount(r, n);
  const BigInteger first = bigFromPython(firstValue);
  const BigInteger last = lastValue.is_none() ? total : bigFromPython(lastValue);
  if (first.sign() == BigInteger::negative || total < first) throw py::index_error("first is out of range 0 .. C(n, r)");
  if (last < first || total < last) throw py::index_error("last is out of range first .. C(n, r)");
  py::object items;
  if (!pool.is_none()) {
    items = py::tuple(py::reinterpret_borrow<py::object>(pool));
    if (static_cast<std::uint64_t>(py::len(items)) != n) {
      throw py::value_error("pool has " + std::to_string(py::len(items)) + " items, not n = " + std::to_string(n));
    }
  }
  Combination c(r, 0);
  if (first < last) combinationAtIndex(n, r, c, first, total);
  auto object = py::reinterpret_steal<py::object>(tuplesType.tp_alloc(&tuplesType, 0));
  if (!object) throw py::error_already_set();
  auto* t = reinterpret_cast<TuplesObject*>(object.ptr());
  t->r = r;
  t->maxValue = n == 0 ? 0 : n - 1;
  t->comb = new std::uint32_t[std::max(r, 1u)];
  std::copy(c.begin(), c.end(), t->comb);
  BigInteger left = last - first;
  if (left.isInline()) {
    t->left = left.toUint64();
  } else {
    t->left = 0;
    t->more = new BigInteger(left);
  }
  t->pool = items ? items.release().ptr() : nullptr;
  if (t->pool != nullptr) {
    t->items = &PyTuple_GET_ITEM(t->pool, 0);
    t->itemCount = n;
  } else {
    const SharedInts& ints = sharedInts(n);
    t->items = ints.ints();
    t->itemCount = ints.size();
  }
  return object;
}

}  // namespace
}  // namespace kalvex

PYBIND11_MODULE(_core, m) {
  using namespace kalvex;
  m.doc() = "The Kalvex combinatorics core: exact counts, unranking, ranking and the lexicographic order in numpy batches.";
  m.def("count", &pyCount, py::arg("n"), py::arg("r"),
        "count(n, r) -> int\n\n"
        "The number of r-element combinations of an n-element set, exactly: math.comb(n, r)\n"
        "(0 when r > n). ValueError for a negative argument or one of 2**32 or more; MemoryError,\n"
        "before any is taken, for a count this process has not the memory to form. Ctrl+C raises\n"
        "KeyboardInterrupt at once, in a long count too.");
  m.def("unrank", &unrank, py::arg("n"), py::arg("r"), py::arg("rank"),
        "unrank(n, r, rank) -> tuple[int, ...]\n\n"
        "The r-element combination of range(n) at `rank` in lexicographic order, as\n"
        "more_itertools.nth_combination(range(n), r, rank) gives it; a negative rank counts from\n"
        "the end. ValueError when r > n or a size is negative, IndexError for a rank out of range\n"
        "(with r = 0, any rank but 0 and -1); MemoryError and Ctrl+C as for count.");
  m.def("rank", &rank, py::arg("n"), py::arg("combination"),
        "rank(n, combination) -> int\n\n"
        "The lexicographic rank of `combination` (strictly increasing integers in range(n)) among\n"
        "the combinations of its size: more_itertools.combination_index(combination, range(n)).\n"
        "ValueError for anything that is not a combination of range(n), as soon as an element shows\n"
        "it: an iterator without end is not read to its end.");
  py::class_<Combinations>(m, "Combinations",
                           "An iterator of numpy arrays of shape (k, r): consecutive combinations in\n"
                           "lexicographic order, k at most the batch size. Made by kalvex.combinations.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Combinations::next);
  m.def("combinations", &combinations, py::arg("n"), py::arg("r"), py::arg("first") = 0, py::arg("last") = py::none(),
        py::arg("batch") = py::none(),
        "combinations(n, r, first=0, last=None, batch=None) -> Combinations\n\n"
        "The r-element combinations of range(n) of ranks first .. last - 1 (to the end when last is\n"
        "None) in lexicographic order, as itertools.combinations(range(n), r) orders them, in numpy\n"
        "arrays of shape (k, r), k <= batch (None: the rows of 4 MiB), of the smallest unsigned type\n"
        "that holds n - 1\n"
        "(uint8, uint16 or uint32). Each batch is made with the GIL released. ValueError when\n"
        "r > n, for a negative size or a batch below 1; IndexError unless\n"
        "0 <= first <= last <= count(n, r).",
        py::return_value_policy::take_ownership);
  m.def("unrank_many", &unrankMany, py::arg("n"), py::arg("r"), py::arg("ranks"),
        "unrank_many(n, r, ranks) -> numpy.ndarray\n\n"
        "The combinations of the ranks (a sequence or an integer array) as a (k, r) array of the\n"
        "smallest unsigned type that holds n - 1; kalvex.unrank takes arrays through it.");
  m.def("_sample_rows", &sampleRows, py::arg("n"), py::arg("r"), py::arg("k"), py::arg("random_bytes"),
        "_sample_rows(n, r, k, random_bytes) -> (rows, bytes_used)\n\n"
        "For kalvex.sample: up to k rows of uniform ranks drawn from the bytes by rejection.");
  m.def("rank_many", &rankMany, py::arg("n"), py::arg("rows"),
        "rank_many(n, rows) -> numpy.ndarray\n\n"
        "The ranks of a (k, r) array's rows: uint64 where C(n, r) fits, else Python ints (dtype\n"
        "object); kalvex.rank takes two-dimensional arrays through it.");
  if (PyType_Ready(&tuplesType) < 0) throw py::error_already_set();
  Py_INCREF(&tuplesType);
  m.add_object("Tuples", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&tuplesType)));
  m.def("tuples", &tuples, py::arg("n"), py::arg("r"), py::arg("first") = 0, py::arg("last") = py::none(),
        py::arg("pool") = py::none(),
        "tuples(n, r, first=0, last=None, pool=None) -> Tuples\n\n"
        "The combinations of ranks first .. last - 1 as tuples, in itertools.combinations' order: of\n"
        "ints, or of pool's items (a sequence of n).");
  m.def(
      "_limit_stores",
      [](std::uint32_t bytes) {
        CombinationBatches::limitStores(bytes);
        return CombinationBatches::widestStore();
      },
      py::arg("bytes"),
      "_limit_stores(bytes) -> int\n\n"
      "For tests and benchmarks: later iterators store at most `bytes` (16, 32 or 64) at once, 0 for\n"
      "the processor's widest; returns the width now in effect.");
}
