/*
 * Runs the boundary net on an image at several scales and averages the resulting probabilities.
 * net_probability resizes and pads the image for each scale, net_logits carries it through the ops
 * in order, and the sigmoid of the result is cropped and resized back to the image. Within
 * net_logits the outputs live in a numbered list and their storage is recycled through a
 * TensorPool as soon as no later op reads them. Ops are split into strips of output rows, while
 * pool access stays on the calling thread between them. The resampling tables at the end of the
 * chain are shared with the edge localisation.
 */
#include "detect/net_run.hpp"

#include <algorithm>
#include <cmath>

#include "util/parallel.hpp"

namespace pixchain {

namespace {

// The storage of tensors let go, for the next ones.
class TensorPool {
 public:
  // Picks the smallest spare storage that is large enough: with capacities 100, 400 and 250, a
  // request for 200 takes 250 and leaves 400 for a larger tensor. When none fits, empty storage is
  // handed to the new tensor.
  NetTensor take(int height, int width, int channels) {
    const size_t size = NetTensor::size_of(height, width, channels);
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
      if (it->capacity() >= size && (best == spare_.end() || it->capacity() < best->capacity())) best = it;
    TensorStorage storage;
    if (best != spare_.end()) {
      storage = std::move(*best);
      spare_.erase(best);
    }
    return NetTensor(height, width, channels, std::move(storage));
  }
  // Leaves the tensor empty, and the capacity test then makes giving it again do nothing.
  // net_logits depends on that, since it revisits old tensors after every step.
  void give(NetTensor& tensor) {
    if (tensor.data.capacity() > 0) spare_.push_back(std::move(tensor.data));
    tensor = NetTensor();
  }

 private:
  // Has no lock: tensors are taken and given outside the strips, never from inside them.
  std::vector<TensorStorage> spare_;
};

// Rows 0 .. height - 1 of an op's output in strips, on up to `threads`.
template <class Rows>
void by_strips(int threads, int height, Rows&& rows) {
  // Few rows or a single thread run directly in the caller. Otherwise `rows` may run on several
  // threads at once, so it must write nothing but its own output rows.
  if (threads <= 1 || height < 8) {
    rows(0, height);
    return;
  }
  const int strips = std::min(height, 4 * threads);
  run_parallel(threads, strips,
      [&](int i) { rows(static_cast<int>(int64_t{height} * i / strips), static_cast<int>(int64_t{height} * (i + 1) / strips)); });
}

// An odd last row or column is dropped: a height of 5 gives 2 and row 4 is not read.
NetTensor maxpool2(const NetTensor& in, int threads, TensorPool& pool) {
  NetTensor out = pool.take(in.height / 2, in.width / 2, in.channels);
  by_strips(threads, out.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < out.width; ++x) {
        // The next pixel to the right lies `stride` floats on, so a, b are the upper pair of the 2
        // x 2 block and c, d the lower pair.
        const float *a = in.at(2 * y, 2 * x), *b = a + in.stride, *c = in.at(2 * y + 1, 2 * x), *d = c + in.stride;
        float* o = out.at(y, x);
        for (int k = 0; k < out.stride; ++k) o[k] = std::max(std::max(a[k], b[k]), std::max(c[k], d[k]));
      }
  });
  return out;
}

// Doubling 2 samples to 4 reads positions 0, 0.25, 0.75 and 1.25, the last of which has both taps
// on the final sample.
NetTensor upsample2(const NetTensor& in, int threads, TensorPool& pool) {
  NetTensor out = pool.take(2 * in.height, 2 * in.width, in.channels);
  const std::vector<BilinearTap> rows = bilinear_taps(in.height, 2 * in.height), columns = bilinear_taps(in.width, 2 * in.width);
  by_strips(threads, out.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const BilinearTap r = rows[static_cast<size_t>(y)];
      const float h1 = r.w1, h0 = 1.0f - h1;
      for (int x = 0; x < out.width; ++x) {
        const BilinearTap c = columns[static_cast<size_t>(x)];
        const float w1 = c.w1, w0 = 1.0f - w1;
        const float *a = in.at(r.i0, c.i0), *b = in.at(r.i0, c.i1), *e = in.at(r.i1, c.i0), *f = in.at(r.i1, c.i1);
        float* o = out.at(y, x);
        for (int k = 0; k < out.stride; ++k) o[k] = h0 * (w0 * a[k] + w1 * b[k]) + h1 * (w0 * e[k] + w1 * f[k]);
      }
    }
  });
  return out;
}

// Needs b to have a's size and stride, because a whole row is added as one run of floats.
NetTensor add(const NetTensor& a, const NetTensor& b, int threads, TensorPool& pool) {
  NetTensor out = pool.take(a.height, a.width, a.channels);
  by_strips(threads, out.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float *p = a.at(y, 0), *q = b.at(y, 0);
      float* o = out.at(y, 0);
      for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(out.width) * out.stride; ++k) o[k] = p[k] + q[k];
    }
  });
  return out;
}

// The parts must share one height and width, and `channels` must be the sum of theirs. copy_n
// returns the end of what it wrote, so parts of 16 and 32 channels land at 0 to 15 and 16 to 47.
NetTensor concat(const std::vector<const NetTensor*>& parts, int channels, int threads, TensorPool& pool) {
  NetTensor out = pool.take(parts[0]->height, parts[0]->width, channels);
  by_strips(threads, out.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < out.width; ++x) {
        float* o = out.at(y, x);
        for (const NetTensor* part : parts) o = std::copy_n(part->at(y, x), part->channels, o);
      }
  });
  return out;
}

// Uses the same comparison as the kernels' fused relu, so NaN and -0 become zero on either path.
NetTensor relu(const NetTensor& in, int threads, TensorPool& pool) {
  NetTensor out = pool.take(in.height, in.width, in.channels);
  by_strips(threads, out.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* p = in.at(y, 0);
      float* o = out.at(y, 0);
      for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(out.width) * out.stride; ++k) o[k] = p[k] > 0.0f ? p[k] : 0.0f;
    }
  });
  return out;
}

// `in` padded at its bottom and right by its edge to height x width.
NetTensor padded(const NetTensor& in, int height, int width) {
  // Clamping the source position repeats the last row and column, so the net meets no sudden step
  // where the image ends.
  NetTensor out(height, width, in.channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::copy_n(in.at(std::min(y, in.height - 1), std::min(x, in.width - 1)), in.stride, out.at(y, x));
  return out;
}

// A logit of 0 gives 0.5. For a very negative one the exponential overflows to infinity and the
// result is 0.
float sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

NetTensor bilinear_tensor(const NetTensor& in, int height, int width) {
  NetTensor out(height, width, in.channels);
  const std::vector<BilinearTap> rows = bilinear_taps(in.height, height), columns = bilinear_taps(in.width, width);
  for (int y = 0; y < height; ++y) {
    const BilinearTap r = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const BilinearTap c = columns[static_cast<size_t>(x)];
      const float *a = in.at(r.i0, c.i0), *b = in.at(r.i0, c.i1), *e = in.at(r.i1, c.i0), *f = in.at(r.i1, c.i1);
      float* o = out.at(y, x);
      for (int k = 0; k < in.channels; ++k) o[k] = (1.0f - r.w1) * ((1.0f - c.w1) * a[k] + c.w1 * b[k]) + r.w1 * ((1.0f - c.w1) * e[k] + c.w1 * f[k]);
    }
  }
  return out;
}

}  // namespace

// Starts are rounded down and ends up, so each window holds at least one sample and together they
// cover the input. Reducing 5 to 3 gives [0, 2), [1, 4) and [3, 5): where the sizes do not divide,
// a shared sample counts fully in both windows.
std::vector<AreaWindow> area_windows(int from, int to) {
  std::vector<AreaWindow> windows(static_cast<size_t>(to));
  for (int i = 0; i < to; ++i)
    windows[static_cast<size_t>(i)] = {static_cast<int>(int64_t{i} * from / to), static_cast<int>((int64_t{i + 1} * from + to - 1) / to)};
  return windows;
}

// Pixel centres are aligned, hence the halves: going from 2 to 4, target 1 reads 1.5 * 0.5 - 0.5 =
// 0.25, that is sample 0 with a quarter of sample 1. Positions before the first centre are raised
// to 0.
std::vector<BilinearTap> bilinear_taps(int from, int to) {
  std::vector<BilinearTap> taps(static_cast<size_t>(to));
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  for (int d = 0; d < to; ++d) {
    // The same size is each sample itself (the sum below rounds beyond 2^22).
    const float source = from == to ? static_cast<float>(d) : std::max((static_cast<float>(d) + 0.5f) * ratio - 0.5f, 0.0f);
    // At the far end both indices are the last sample, so the weight between them no longer
    // matters.
    const int i0 = std::min(static_cast<int>(source), from - 1);
    taps[static_cast<size_t>(d)] = {i0, std::min(i0 + 1, from - 1), source - static_cast<float>(i0)};
  }
  return taps;
}

// Tensor 0 is the input and op k makes tensor k + 1. The ops are expected in an order where each
// one's inputs are already made.
std::vector<float> net_logits(const BoundaryNet& net, const NetTensor& input, int threads, NetIsa isa) {
  const NetKernels& kernels = net_kernels(isa);
  const size_t count = net.ops.size() + 1;
  // Each tensor is let go after the last op that reads it.
  std::vector<size_t> last_use(count, 0);
  for (size_t k = 0; k < net.ops.size(); ++k)
    for (uint32_t id : net.ops[k].inputs) last_use[id] = k;
  std::vector<NetTensor> tensors(count);
  TensorPool pool;
  const auto tensor = [&](uint32_t id) -> const NetTensor& { return id == 0 ? input : tensors[id]; };
  for (size_t k = 0; k < net.ops.size(); ++k) {
    const NetOp& op = net.ops[k];
    // `tensors` is sized once and never grows, so this reference stays valid through the step.
    const NetTensor& in = tensor(op.inputs[0]);
    NetTensor out;
    size_t made = k + 1;
    switch (op.type) {
      case NetOpType::conv3x3:
      case NetOpType::conv1x1:
      case NetOpType::depthwise3x3: {
        // A relu that alone reads the convolution is done as it is stored.
        const bool fused = k + 1 < net.ops.size() && net.ops[k + 1].type == NetOpType::relu && net.ops[k + 1].inputs[0] == k + 1 &&
                           last_use[k + 1] == k + 1;
        out = pool.take(in.height, in.width, op.channels);
        const auto kernel = op.type == NetOpType::conv3x3 ? kernels.conv3x3 : op.type == NetOpType::conv1x1 ? kernels.conv1x1 : kernels.depthwise3x3;
        by_strips(threads, out.height, [&](int y0, int y1) { kernel(in, op, fused, out, y0, y1); });
        // The result goes into the relu's place. If op 3 is the convolution and op 4 its relu, the
        // output becomes tensor 5, tensor 4 stays empty and the loop goes on at op 5.
        if (fused) ++made;
        break;
      }
      case NetOpType::relu: out = relu(in, threads, pool); break;
      case NetOpType::maxpool2: out = maxpool2(in, threads, pool); break;
      case NetOpType::upsample2: out = upsample2(in, threads, pool); break;
      case NetOpType::add: out = add(in, tensor(op.inputs[1]), threads, pool); break;
      case NetOpType::concat: {
        // Pointers keep the inputs uncopied; they are used before any tensor is released below.
        std::vector<const NetTensor*> parts;
        for (uint32_t id : op.inputs) parts.push_back(&tensor(id));
        out = concat(parts, op.channels, threads, pool);
        break;
      }
    }
    tensors[made] = std::move(out);
    const size_t done = made - 1;  // the last op of this step
    // No op reads the final output, so its last_use stays 0; it survives because the scan stops
    // below the tensor just made. Id 0 is skipped because the input belongs to the caller.
    for (size_t id = 1; id < made; ++id)
      if (last_use[id] <= done && id != made) pool.give(tensors[id]);
    k = done;
  }
  // Just the first channel of the last tensor is copied, which also strips any padding between
  // pixels.
  const NetTensor& logits = tensors[count - 1];
  std::vector<float> plane(static_cast<size_t>(logits.height) * static_cast<size_t>(logits.width));
  for (int y = 0; y < logits.height; ++y)
    for (int x = 0; x < logits.width; ++x)
      plane[static_cast<size_t>(y) * static_cast<size_t>(logits.width) + static_cast<size_t>(x)] = *logits.at(y, x);
  return plane;
}

// Rounds to the nearest size and never goes below one pixel.
int scaled_size(int from, double factor) { return std::max(1, static_cast<int>(std::lround(from * factor))); }

NetTensor area_reduced(const NetTensor& in, int height, int width) {
  NetTensor out(height, width, in.channels);
  const std::vector<AreaWindow> rows = area_windows(in.height, height), columns = area_windows(in.width, width);
  for (int y = 0; y < height; ++y) {
    const AreaWindow r = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const AreaWindow c = columns[static_cast<size_t>(x)];
      float* o = out.at(y, x);
      for (int k = 0; k < in.channels; ++k) {
        float sum = 0;
        for (int i = r.first; i < r.end; ++i)
          for (int j = c.first; j < c.end; ++j) sum += in.at(i, j)[k];
        // Every sample in the window has equal weight, so the divisor is its number of samples.
        o[k] = sum / static_cast<float>((r.end - r.first) * (c.end - c.first));
      }
    }
  }
  return out;
}

// Weights the four neighbours as bilinear_tensor does, for a plain plane of one value per pixel.
std::vector<float> bilinear_plane(const std::vector<float>& plane, int from_height, int from_width, int height, int width) {
  std::vector<float> out(static_cast<size_t>(height) * static_cast<size_t>(width));
  const std::vector<BilinearTap> rows = bilinear_taps(from_height, height), columns = bilinear_taps(from_width, width);
  const auto at = [&](int y, int x) { return plane[static_cast<size_t>(y) * static_cast<size_t>(from_width) + static_cast<size_t>(x)]; };
  for (int y = 0; y < height; ++y) {
    const BilinearTap r = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const BilinearTap c = columns[static_cast<size_t>(x)];
      out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          (1.0f - r.w1) * ((1.0f - c.w1) * at(r.i0, c.i0) + c.w1 * at(r.i0, c.i1)) + r.w1 * ((1.0f - c.w1) * at(r.i1, c.i0) + c.w1 * at(r.i1, c.i1));
    }
  }
  return out;
}

std::vector<float> net_probability(const BoundaryNet& net, const NetTensor& image, int threads, NetIsa isa) {
  const size_t size = static_cast<size_t>(image.height) * static_cast<size_t>(image.width);
  std::vector<float> mean(size, 0.0f);
  for (float factor : net.scales) {
    const int height = scaled_size(image.height, factor), width = scaled_size(image.width, factor);
    NetTensor resized;
    // Points at the caller's image when the scale leaves its size unchanged, which avoids a copy.
    const NetTensor* at_scale = &image;
    if (height != image.height || width != image.width) {
      // Shrinking averages whole areas, since bilinear taps read just two samples per axis and
      // would skip detail between them.
      resized = factor < 1 ? area_reduced(image, height, width) : bilinear_tensor(image, height, width);
      at_scale = &resized;
    }
    const int m = net.pad_multiple;
    // Rounds each side up to a multiple of m. With m = 16, a 300 x 400 image at factor 0.5 is 150
    // x 200 and is padded to 160 x 208.
    const int padded_height = (height + m - 1) / m * m, padded_width = (width + m - 1) / m * m;
    std::vector<float> logits;
    if (padded_height != height || padded_width != width) logits = net_logits(net, padded(*at_scale, padded_height, padded_width), threads, isa);
    else logits = net_logits(net, *at_scale, threads, isa);
    // The logits have padded_width values per row while p has `width`, so the copy below steps
    // through each with its own row length and leaves the padding out.
    std::vector<float> p(static_cast<size_t>(height) * static_cast<size_t>(width));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        p[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = sigmoid(
            logits[static_cast<size_t>(y) * static_cast<size_t>(padded_width) + static_cast<size_t>(x)]);
    // Every scale must be back at the image's size before it is added, as `mean` is indexed by
    // image pixel.
    if (height != image.height || width != image.width) p = bilinear_plane(p, height, width, image.height, image.width);
    for (size_t i = 0; i < size; ++i) mean[i] += p[i];
  }
  // Probabilities are averaged, not logits, so one scale's extreme logit counts for no more than 1
  // in the sum. The division needs at least one scale.
  const float count = static_cast<float>(net.scales.size());
  for (float& v : mean) v /= count;
  return mean;
}

}  // namespace pixchain
