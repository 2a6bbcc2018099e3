#pragma once
// Fast exhaustive enumeration of the subsets of one size, with the results of the least-squares
// chain.
//
// The Gram matrix of the used rows (X'X, X'z, z'z, columns scaled to unit length) is formed once;
// the subsets are visited in the enumeration's lexicographic order, keeping the Cholesky factor
// (and its inverse) of the prefix a subset shares with the one before, so a subset costs O(s^2)
// flops whatever the number of points. Each subset gets an interval that surely holds the fit
// error the chain would give it and a bound on its conditioning. Only subsets that can matter are
// handed to the reference treatment (the chain, the criterion and the take rule, in order):
// every subset whose interval reaches the best criterion value known, every subset whose mean
// error may be within the tolerance (the stop), and every subset whose conditioning leaves the
// chain's own fit check in doubt. The others are certainly not taken and certainly pass the chain
// with its first method, so the stored model, the criterion values, the stop and every count are
// those of fitting every subset by the chain.
//
// The sequence of subsets is cut into blocks, and a block into contiguous chunks over threads;
// the chunks collect the subsets to hand over, which are then treated in sequence order, so the
// results never depend on the number of threads.
#include <functional>
#include <span>

namespace trv {

struct Store;

// The reference treatment of one subset (its bases, increasing): fitted by the chain, scored,
// and taken by the enumeration's rules. True when the enumeration stops after it.
using ReferenceSubset = std::function<bool(std::span<const int> bases)>;

// Enumerates the subsets of `size` of the m screened bases search_screened(1..m) of output k,
// calling `reference` for the subsets that need it; `best_metric` is the enumeration's best
// criterion value so far (updated by `reference`). Counts every subset as one fit (subsets,
// least-squares problems, DGELS calls) and the time of the kernel as least-squares time.
// Returns false, having done nothing, when the fast path does not apply; the caller then runs
// the reference loop.
bool enumerate_size_fast(Store& s, int k, int size, int m, const double& best_metric,
                         const ReferenceSubset& reference);

}  // namespace trv
