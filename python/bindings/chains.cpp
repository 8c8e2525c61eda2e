// The chains of a map: each Chain, all of them as Chains (a sequence and
// whole arrays, read-only views of the library's), and trace().
#include <pybind11/stl.h>

#include "bindings/common.hpp"

namespace pixchain::python {

namespace {

// A chain is a shared pointer to the whole set and a position in it, not a copy of its pixels, so
// one Chain held in Python keeps all the chains alive. The properties index without a check:
// __getitem__ and __iter__, which make these, hand out positions below the size only.
struct PyChain {
  ChainsPtr owner;
  size_t index;
};

// Gives the Python object of a shared holder, which numpy stores as the base of a view; the
// buffers therefore live as long as any array that points into them.
py::object owner_of(const ChainsPtr& chains) { return py::cast(chains); }

void bind_chain(py::module_& m) {
  py::class_<PyChain>(m, "Chain", "One chain: its pixels in tracing order and what the records say of it.")
      .def_property_readonly(
          "points",
          [](const PyChain& c) {
            const Chains& all = c.owner->chains;
            // The view starts at the x of the chain's first point and runs on through x, y, x, y,
            // which needs points to be two int32 side by side. With offsets 0, 3, 7, chain 1
            // starts at point 3 and has the shape (4, 2).
            return view<int32_t>(&all.points()[static_cast<size_t>(all.offsets()[c.index])].x, {static_cast<py::ssize_t>(all.lengths()[c.index]), 2},
                owner_of(c.owner));
          },
          "N x 2 int32 array of (x, y) = (column, row), in tracing order, the start pixel first.")
      .def_property_readonly(
          "length", [](const PyChain& c) { return c.owner->chains.lengths()[c.index]; }, "Number of pixels.")
      .def_property_readonly(
          "sum", [](const PyChain& c) { return c.owner->chains.sums()[c.index]; }, "Sum of the pixel values.")
      .def_property_readonly(
          "mean", [](const PyChain& c) { return c.owner->chains.means()[c.index]; },
          "Truncated integer mean of the pixel values, as the super file carries it.")
      .def_property_readonly(
          "number", [](const PyChain& c) { return c.owner->chains.numbers()[c.index]; }, "List number, counted from 1 over both passes.")
      .def_property_readonly(
          "closed", [](const PyChain& c) { return c.owner->chains.passes()[c.index] == Pass::closed; },
          "True when the closed pass traced it (a closed curve or a leftover), False for an open curve.")
      .def("__repr__", [](const PyChain& c) {
        const Chains& all = c.owner->chains;
        return "<pixchain.Chain " + std::to_string(all.numbers()[c.index]) + ": " + std::to_string(all.lengths()[c.index]) + " pixels, mean " +
               std::to_string(all.means()[c.index]) + (all.passes()[c.index] == Pass::closed ? ", closed>" : ", open>");
      });
}

using ChainsClass = py::class_<PyChains, ChainsPtr>;

// chains[mask] and chains[[i, j, ...]] as numpy selects, but Chains keep
// the order they were traced in: indices must rise.
ChainsPtr chains_at(const ChainsPtr& c, const py::object& selection) {
  // Turns a mask or a list of indices into one keep byte per chain and leaves the copying to
  // kept_chains. It is the fallback for what neither the int nor the slice overload takes.
  const size_t n = c->chains.size();
  const auto array = py::module_::import("numpy").attr("asarray")(selection).cast<py::array>();
  const char kind = array.dtype().kind();
  if (array.ndim() > 1) throw py::index_error("a selection of Chains is 1-D, not " + std::to_string(array.ndim()) + "-D");
  // A single value such as a float or a string becomes a 0-D array and is refused here. An empty
  // array passes whatever its type, because numpy makes an empty list a float array; chains[[]]
  // then selects nothing.
  if (array.ndim() != 1 || (kind != 'b' && kind != 'i' && kind != 'u' && array.size() > 0))
    throw py::type_error("Chains are indexed by an int, a slice, a bool mask or ints, not " +
                         std::string(py::str(py::type::handle_of(selection).attr("__name__"))) +
                         (array.ndim() > 0 ? " of " + std::string(py::str(array.dtype())) : std::string()));
  std::vector<uint8_t> keep(n, 0);
  // Masks must be told from indices by their type: [True, False] is a mask of two chains, [1, 0]
  // is two indices.
  if (kind == 'b') {
    if (static_cast<size_t>(array.size()) != n)
      throw py::index_error("a mask of " + std::to_string(array.size()) + " for " + std::to_string(n) + " chains: it needs one bool per chain");
    const auto mask = array.cast<py::array_t<bool>>().unchecked<1>();
    for (size_t i = 0; i < n; ++i) keep[i] = mask(static_cast<py::ssize_t>(i)) ? 1 : 0;
    return kept_chains(c->chains, keep);
  }
  const auto indices = py::array_t<int64_t, py::array::forcecast>(array).unchecked<1>();
  // Starts below the first valid index, so that index 0 passes the test for rising order.
  int64_t last = -1;
  for (py::ssize_t k = 0; k < indices.shape(0); ++k) {
    int64_t i = indices(k);
    if (i < -static_cast<int64_t>(n) || i >= static_cast<int64_t>(n))
      throw py::index_error("chain index " + std::to_string(i) + " is out of range for " + std::to_string(n) + " chains");
    // Negative indices are resolved before the order is tested. With 5 chains, [1, -1] becomes 1,
    // 4 and is taken, while [-1, 1] becomes 4, 1 and is refused. An index given twice is refused
    // too, since a keep byte could not hold it twice.
    if (i < 0) i += static_cast<int64_t>(n);
    if (i <= last) throw py::index_error("chain indices must rise: Chains keep the order they were traced in");
    keep[static_cast<size_t>(i)] = 1;
    last = i;
  }
  return kept_chains(c->chains, keep);
}

// The __getitem__ overloads are tried in the order they are defined. The one for chains_at takes
// any object, so it has to stay after those for an int and a slice.
void bind_sequence(ChainsClass& cls) {
  cls.def("__len__", [](const PyChains& c) { return c.chains.size(); })
      .def(
          "__getitem__",
          [](const ChainsPtr& c, py::ssize_t i) {
            const auto n = static_cast<py::ssize_t>(c->chains.size());
            // With 5 chains, -1 becomes 4, while -6 becomes -1 and is refused by the next test.
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("chain index out of range");
            return PyChain{c, static_cast<size_t>(i)};
          },
          py::arg("index"), "Chain `index` (negative from the end).")
      .def(
          "__getitem__",
          [](const ChainsPtr& c, const py::slice& slice) {
            size_t start = 0, stop = 0, step = 0, length = 0;
            // On failure Python's own error is already set, for example for a step of 0, and is
            // passed on as it is.
            if (!slice.compute(c->chains.size(), &start, &stop, &step, &length)) throw py::error_already_set();
            // step is unsigned, so a negative one shows only after the cast. A slice of at most
            // one chain has no order to turn round and is let through with any step; the loop
            // below then uses start alone.
            if (length > 1 && static_cast<py::ssize_t>(step) < 0)
              throw py::index_error("a slice of Chains keeps their order: a step must be positive");
            std::vector<uint8_t> keep(c->chains.size(), 0);
            // For [1:8:3] of 10 chains, start is 1, step 3 and length 3, which marks 1, 4 and 7.
            for (size_t k = 0; k < length; ++k) keep[start + k * step] = 1;
            return kept_chains(c->chains, keep);
          },
          py::arg("slice"), "The chains of a slice, as Chains (in their order: the step must be positive).")
      .def("__getitem__", &chains_at, py::arg("selection"),
          "The chains of a bool mask (one per chain, as keep() gives it) or of rising indices, as Chains.")
      .def("__iter__",
          [](const ChainsPtr& c) {
            // Makes all the Chain objects at once, in a list that the iterator keeps alive. Each
            // holds only the shared pointer and its index, so no points are copied.
            py::list chains;
            for (size_t i = 0; i < c->chains.size(); ++i) chains.append(PyChain{c, i});
            return py::iter(chains);
          })
      .def(
          "select",
          [](const ChainsPtr& c, const py::array_t<bool>& mask) {
            // The argument is converted to bool before it arrives, so numbers count as a mask
            // here: with two chains, select([0, 1]) gives the second one, while chains[[0, 1]]
            // gives both. The length is tested first because the loop reads one value per chain.
            if (mask.ndim() != 1 || static_cast<size_t>(mask.shape(0)) != c->chains.size())
              throw py::value_error("the mask needs one bool per chain");
            std::vector<uint8_t> keep(c->chains.size());
            for (size_t i = 0; i < keep.size(); ++i) keep[i] = mask.at(static_cast<py::ssize_t>(i)) ? 1 : 0;
            return kept_chains(c->chains, keep);
          },
          py::arg("mask"), "The chains where `mask` (one bool per chain) is True, in their order.")
      .def("__repr__", [](const PyChains& c) {
        return "<pixchain.Chains: " + std::to_string(c.chains.size()) + " chains, " + std::to_string(c.chains.points().size()) + " points>";
      });
}

void bind_arrays(ChainsClass& cls) {
  cls.def_property_readonly(
         "points",
         [](const ChainsPtr& c) {
           // Taking the address of element 0 of an empty buffer would be undefined, so a map
           // without chains passes null, with the shape (0, 2).
           return view<int32_t>(c->chains.points().empty() ? nullptr : &c->chains.points()[0].x,
               {static_cast<py::ssize_t>(c->chains.points().size()), 2}, owner_of(c));
         },
         "Points of every chain, one chain after the other: M x 2 int32, (x, y) = (column, row).")
      .def_property_readonly(
          "offsets",
          [](const ChainsPtr& c) {
            // Uses the size of offsets itself, one more than the number of chains, so that
            // offsets[i + 1] also exists for the last chain.
            return view<int64_t>(c->chains.offsets().data(), {static_cast<py::ssize_t>(c->chains.offsets().size())}, owner_of(c));
          },
          "len + 1 int64: chain i is points[offsets[i]:offsets[i + 1]].")
      .def_property_readonly(
          "lengths",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.lengths().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 length of each chain.")
      .def_property_readonly(
          "sums",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.sums().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 sum of the pixel values of each chain.")
      .def_property_readonly(
          "means",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.means().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 truncated mean of each chain.")
      .def_property_readonly(
          "numbers",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.numbers().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 list number of each chain.")
      .def_property_readonly(
          "closed",
          [](const ChainsPtr& c) {
            // Built afresh at each access, unlike the views above: the library stores a Pass per
            // chain, not a bool. The caller owns the result, and writing to it changes nothing in
            // the chains.
            py::array_t<bool> closed(static_cast<py::ssize_t>(c->chains.size()));
            auto out = closed.mutable_unchecked<1>();
            for (size_t i = 0; i < c->chains.size(); ++i) out(static_cast<py::ssize_t>(i)) = c->chains.passes()[i] == Pass::closed;
            return closed;
          },
          "bool per chain: traced by the closed pass.");
}

void bind_chains_class(py::module_& m) {
  // The holder is a shared_ptr, which lets the lambdas take a ChainsPtr and pass shared ownership
  // on to views and single chains.
  ChainsClass chains(m, "Chains", "All chains of a map, as a sequence of Chain and as whole arrays.");
  bind_sequence(chains);
  bind_arrays(chains);
}

void bind_trace(py::module_& m) {
  m.def(
      "trace",
      [](const py::array& edges, bool closed_only, std::optional<int> threads_given) {
        // The array is only read, and stays alive through the call.
        const int threads = thread_count(threads_given);
        // Must be declared before the view and outlive it: when the array's columns are not
        // contiguous, the view points into this buffer.
        CharImage copy;
        const EdgeMapView map = edge_view_of(edges, copy);
        auto chains = std::make_shared<PyChains>();
        // From here to the return no Python object may be touched. The arguments were checked
        // above, where raising a Python error is still possible, and the result becomes a Python
        // object only after the lock is held again.
        py::gil_scoped_release release;
        TraceOptions options;
        options.closed_only = closed_only;
        options.threads = threads;
        chains->chains = trace(map, options);
        return chains;
      },
      py::arg("edges"), py::kw_only(), py::arg("closed_only") = false, py::arg("threads") = py::none(),
      R"doc(Links the edge pixels of a map into ordered chains.

Parameters
----------
edges : numpy.ndarray
    2-D uint8 array of any strides: 0 is no edge, any other value is an
    edge pixel and its magnitude. It is not changed.
closed_only : bool
    Return only the closed pass's chains, as pixchain -c writes them (the
    open chains are still traced and numbered).
threads : int, optional
    Threads for this map (from 1; default: the processors the process may
    use): bands of rows traced at once on a map of 16 Mpixel or more; the
    chains are the same for every count.

Returns
-------
Chains
    The chains in pixchain's order, each with its points, length, sum of
    values, truncated mean, list number and pass.

Raises
------
ValueError
    When `edges` is not a 2-D uint8 array, or `threads` is below 1.

Examples
--------
>>> import numpy as np, pixchain
>>> edges = np.zeros((5, 8), np.uint8)
>>> edges[2, 1:7] = 90
>>> chains = pixchain.trace(edges)
>>> len(chains), chains[0].length, chains[0].mean
(1, 6, 90)
>>> chains[0].points[:2].tolist()
[[1, 2], [2, 2]]
)doc");
}

}  // namespace

// Must be called with the GIL held, since it gives the lock up itself while the chains are copied.
// The buffer behind keep has to stay unchanged until it returns; the callers here pass vectors of
// their own, with one byte per chain.
ChainsPtr kept_chains(const Chains& chains, std::span<const uint8_t> keep) {
  auto kept = std::make_shared<PyChains>();
  py::gil_scoped_release release;
  kept->chains = select_chains(chains, keep);
  return kept;
}

void bind_chains(py::module_& m) {
  // Chain and Chains are registered before trace, so that its generated signature can name the
  // Python class it returns.
  bind_chain(m);
  bind_chains_class(m);
  bind_trace(m);
}

}  // namespace pixchain::python
