// gen_edgemap: a synthetic edge map that looks like a real one, the same for
// the same seed.
//
//   gen_edgemap WIDTH HEIGHT DENSITY SEED OUT.pgm
//   gen_edgemap WIDTH HEIGHT one-curve OUT.pgm
//
// Curves are added until DENSITY (a fraction, e.g. 0.07) of the pixels are
// set: smooth open curves and closed loops of many lengths, on maps of 1024
// and more a spiral of 50000 pixels and more (from 2048 on), branches that make junctions, short noise
// fragments, 2x2 blocks and plus signs; magnitudes 1..255, smooth along a
// curve. With one-curve, the map is a single open curve that winds through
// every other row: about half the raster in one list, for memory bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Canvas {
  int width, height;
  std::vector<uint8_t> pixels;
  uint64_t set = 0;
  int reserved = 0;  // the top-left square of this side holds the spiral alone
  bool drawing_spiral = false;

  void put(int x, int y, int value) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    if (!drawing_spiral && x < reserved && y < reserved) return;
    uint8_t& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    if (p == 0) ++set;
    p = static_cast<uint8_t>(std::clamp(value, 1, 255));
  }
};

using Random = std::mt19937_64;

double uniform(Random& r, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); }

// Follows a smoothly turning heading for `steps` unit steps; 8-connected.
void smooth_curve(Canvas& c, Random& r, double x, double y, double heading, int steps, double wiggle) {
  const double base = uniform(r, 20, 230);
  double turn = 0;
  for (int i = 0; i < steps; ++i) {
    turn = 0.9 * turn + uniform(r, -wiggle, wiggle);
    heading += turn;
    x += std::cos(heading);
    y += std::sin(heading);
    if (x < 1 || y < 1 || x >= c.width - 1 || y >= c.height - 1) return;
    c.put(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), static_cast<int>(base + 25 * std::sin(i * 0.05)));
  }
}

void loop(Canvas& c, Random& r, double radius) {
  const double cx = uniform(r, radius + 2, c.width - radius - 2), cy = uniform(r, radius + 2, c.height - radius - 2);
  const double squash = uniform(r, 0.5, 1.0), magnitude = uniform(r, 30, 250);
  const int steps = static_cast<int>(2 * M_PI * radius * 1.5) + 8;
  for (int i = 0; i < steps; ++i) {
    const double a = 2 * M_PI * i / steps;
    c.put(static_cast<int>(std::lround(cx + radius * std::cos(a))), static_cast<int>(std::lround(cy + squash * radius * std::sin(a))),
        static_cast<int>(magnitude));
  }
}

// One curve longer than 50000 pixels: a spiral with its turns 4 pixels
// apart, alone in its square so that no other curve cuts it.
void spiral(Canvas& c, int side) {
  c.reserved = side;
  c.drawing_spiral = true;
  const double centre = side / 2.0, spacing = 4.0;
  double theta = 2 * M_PI * 2;
  for (;;) {
    const double radius = spacing * theta / (2 * M_PI);
    if (radius > centre - 4) break;
    c.put(static_cast<int>(std::lround(centre + radius * std::cos(theta))), static_cast<int>(std::lround(centre + radius * std::sin(theta))),
        static_cast<int>(120 + 60 * std::sin(theta / 7)));
    theta += 0.6 / radius;
  }
  c.drawing_spiral = false;
}

}  // namespace

void one_curve(Canvas& c) {
  for (int y = 1, turn = 0; y < c.height - 1; y += 2, turn ^= 1) {
    for (int x = 1; x < c.width - 1; ++x) c.put(x, y, 3 + x % 250);
    if (y + 2 < c.height - 1) c.put(turn ? 1 : c.width - 2, y + 1, 100);
  }
}

bool write_map(const Canvas& c, const char* path) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::fprintf(stderr, "gen_edgemap: cannot create %s\n", path);
    return false;
  }
  std::fprintf(out, "P5 %d %d 255\n", c.width, c.height);
  const bool ok = std::fwrite(c.pixels.data(), 1, c.pixels.size(), out) == c.pixels.size();
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "gen_edgemap: write error on %s\n", path);
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[3]) == "one-curve") {
    Canvas c{std::atoi(argv[1]), std::atoi(argv[2]), {}, 0};
    if (c.width < 8 || c.height < 8) {
      std::fprintf(stderr, "gen_edgemap: need a size of at least 8 x 8\n");
      return 255;
    }
    c.pixels.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0);
    one_curve(c);
    return write_map(c, argv[4]) ? 0 : 255;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: gen_edgemap WIDTH HEIGHT (DENSITY SEED | one-curve) OUT.pgm\n");
    return 255;
  }
  Canvas c{std::atoi(argv[1]), std::atoi(argv[2]), {}, 0};
  const double density = std::atof(argv[3]);
  if (c.width < 8 || c.height < 8 || !(density > 0 && density < 0.5)) {
    std::fprintf(stderr, "gen_edgemap: need a size of at least 8 x 8 and a density in (0, 0.5)\n");
    return 255;
  }
  Random r(std::strtoull(argv[4], nullptr, 10));
  c.pixels.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0);
  const uint64_t target = static_cast<uint64_t>(density * static_cast<double>(c.pixels.size()));
  const double diagonal = std::hypot(c.width, c.height);
  if (std::min(c.width, c.height) >= 1024) spiral(c, std::min(c.width, c.height) / 4);
  while (c.set < target) {
    const double kind = uniform(r, 0, 1);
    const double x = uniform(r, 1, c.width - 1), y = uniform(r, 1, c.height - 1), heading = uniform(r, 0, 2 * M_PI);
    if (kind < 0.45) {
      smooth_curve(c, r, x, y, heading, static_cast<int>(std::exp(uniform(r, std::log(8.0), std::log(diagonal)))), 0.01);
    } else if (kind < 0.6) {
      loop(c, r, std::exp(uniform(r, std::log(3.0), std::log(diagonal / 8))));
    } else if (kind < 0.7) {  // a junction: a trunk and two branches from its end
      const int length = static_cast<int>(uniform(r, 10, 200));
      smooth_curve(c, r, x, y, heading, length, 0.01);
      smooth_curve(c, r, x, y, heading + 2.5, length / 2, 0.02);
      smooth_curve(c, r, x, y, heading - 2.5, length / 2, 0.02);
    } else if (kind < 0.9) {  // noise fragments
      smooth_curve(c, r, x, y, heading, static_cast<int>(uniform(r, 1, 6)), 0.5);
    } else if (kind < 0.95) {  // 2x2 block
      const int bx = static_cast<int>(x), by = static_cast<int>(y), v = static_cast<int>(uniform(r, 1, 255));
      c.put(bx, by, v), c.put(bx + 1, by, v), c.put(bx, by + 1, v), c.put(bx + 1, by + 1, v);
    } else {  // plus sign
      const int bx = static_cast<int>(x), by = static_cast<int>(y), v = static_cast<int>(uniform(r, 1, 255));
      c.put(bx, by, v), c.put(bx - 1, by, v), c.put(bx + 1, by, v), c.put(bx, by - 1, v), c.put(bx, by + 1, v);
    }
  }
  return write_map(c, argv[5]) ? 0 : 255;
}
