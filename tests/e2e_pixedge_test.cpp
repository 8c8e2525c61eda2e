// pixedge and pixthresh -e: from a photograph to the curves.
#include <cmath>
#include <filesystem>

#include "tests/support.hpp"

namespace {

// A colour photograph of a disc on a shaded ground, as a binary PPM.
std::string disc_ppm(int side) {
  std::string bytes = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // The centre is at side / 2 and the radius is side / 3: for 96 that is (48, 48) and 32, the
      // radius the circle's expected length is worked out from.
      const bool inside = std::hypot(x - side / 2.0, y - side / 2.0) < side / 3.0;
      // Whole division makes the ground a staircase, one grey level every 4 columns, which gives
      // faint vertical edges besides the circle.
      const int shade = 40 + x / 4;
      bytes += static_cast<char>(inside ? 220 : shade);
      bytes += static_cast<char>(inside ? 120 : shade);
      bytes += static_cast<char>(inside ? 30 : shade);
    }
  return bytes;
}

// The usage text as the program gives it, which a bad command line follows.
const std::string& usage() {
  static const std::string text = test::run(test::program_path("pixedge"), {"--help"}, ".").out;
  return text;
}

TEST(Pixedge, MakesAMapThatPixchainReads) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("disc.ppm", disc_ppm(96));
  const test::Result r = test::run(test::program_path("pixedge"), {"-E", "fast", "disc.ppm", "edges.pgm"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const test::Result summary = test::run(test::program_path("pixchain"), {"-i", "edges.pgm", "-o", "/dev/stdout"}, d);
  ASSERT_EQ(summary.status, 0) << summary.out;
  // The circle is one list of about 2 pi r pixels at the top of the scale;
  // the steps of the rounded shading are lists too, but faint ones.
  const std::vector<std::string> words = test::split_words(summary.out);
  int circle = 0;
  for (size_t i = 0; i + 5 < words.size(); ++i) {
    if (words[i] != "line:") continue;
    const int length = std::stoi(words[i + 2]), mean = std::stoi(words[i + 3]);
    if (mean > 150) {
      ++circle;
      EXPECT_NEAR(length, 2 * M_PI * 32, 30);
    } else {
      EXPECT_LT(mean, 20) << length;
    }
  }
  EXPECT_EQ(circle, 1) << summary.out;
  const test::Result redirected = test::run(test::program_path("pixedge"), {"-E", "fast", "-", "-"}, d, dir.file("disc.ppm"));
  EXPECT_EQ(redirected.out, dir.read("edges.pgm"));
  // A pipe cannot be mapped: it is read whole after its first bytes.
  const test::Result piped = test::run("/bin/sh", {"-c", "cat disc.ppm | '" + test::program_path("pixedge") + "' -E fast - -"}, d);
  EXPECT_EQ(piped.out, dir.read("edges.pgm"));
  // A pipe that ends within the first bytes.
  const test::Result short_pipe = test::run("/bin/sh", {"-c", "printf P6 | timeout 20 '" + test::program_path("pixedge") + "' - -"}, d);
  EXPECT_EQ(short_pipe.status, 255);
  EXPECT_EQ(short_pipe.err, "pixedge: /dev/stdin: no width in the header\n");
}

TEST(Pixedge, Failures) {
  test::run_cases("pixedge",
      {
          {"missing image", {"absent.png", "e.pgm"}, {}, 255, "", "pixedge: cannot open absent.png\n", {{"e.pgm", "<absent>"}}},
          {"not an image", {"t.png", "e.pgm"}, {{"t.png", "text"}}, 255, "",
              "pixedge: t.png: not an image of a known format (PGM, PPM, PNG, JPEG or TIFF)\n", {{"e.pgm", "<absent>"}}},
          {"a lying header", {"m.pgm", "e.pgm"}, {{"m.pgm", "P5 60000 60000 255\nxy"}}, 255, "",
              "pixedge: m.pgm: file cut short: fewer samples than the header promises\n", {{"e.pgm", "<absent>"}}},
          {"a sample above the maximum, far into the file", {"m.pgm", "e.pgm"}, {{"m.pgm", "P5 4 4 100\n" + std::string(15, '\x05') + '\xc8'}}, 255,
              "", "pixedge: m.pgm: a sample above the maximum value\n", {{"e.pgm", "<absent>"}}},
          {"bad sigma", {"-s", "0", "m.pgm", "e.pgm"}, {}, 255, "", "pixedge: bad value for -s: 0 (a positive number)\n" + usage(), {}},
          {"sigma beyond the largest", {"-s", "1e7", "m.pgm", "e.pgm"}, {}, 255, "", "pixedge: bad value for -s: 1e7 (at most 100)\n" + usage(), {}},
          {"sigma where an int would overflow", {"-s", "3e9", "m.pgm", "e.pgm"}, {}, 255, "",
              "pixedge: bad value for -s: 3e9 (at most 100)\n" + usage(), {}},
          {"bad factor", {"-k", "x", "m.pgm", "e.pgm"}, {}, 255, "", "pixedge: bad value for -k: x (a positive number)\n" + usage(), {}},
          {"an option without its value", {"m.pgm", "e.pgm", "-k"}, {}, 255, "", "pixedge: missing value for option -k\n" + usage(), {}},
          {"no threads", {"-t", "0", "m.pgm", "e.pgm"}, {}, 255, "", "pixedge: bad value for -t: 0 (a count from 1)\n" + usage(), {}},
          {"threads without a count", {"m.pgm", "e.pgm", "-t"}, {}, 255, "", "pixedge: missing value for option -t\n" + usage(), {}},
          {"a side of 0", {"s.ppm", "e.pgm"}, {{"s.ppm", "P6 0 4 255\n"}}, 255, "", "pixedge: s.ppm: image size out of range\n", {}},
          {"a height of 0", {"s.ppm", "e.pgm"}, {{"s.ppm", "P6 4 0 255\n"}}, 255, "", "pixedge: s.ppm: image size out of range\n", {}},
          {"a side beyond 2^20", {"s.ppm", "e.pgm"}, {{"s.ppm", "P6 2000000 1 255\n"}}, 255, "", "pixedge: s.ppm: image size out of range\n", {}},
          {"a height beyond 2^20", {"s.ppm", "e.pgm"}, {{"s.ppm", "P6 1 2000000 255\n"}}, 255, "", "pixedge: s.ppm: image size out of range\n", {}},
          {"bytes after the last row are no samples", {"t.ppm", "e.pgm"}, {{"t.ppm", "P6 1 1 100\n\x01\x02\x03\xff"}}, 0, "", "", {}},
          {"no white space after the header", {"n.ppm", "e.pgm"}, {{"n.ppm", "P6 1 1 255x\x01\x02\x03"}}, 255, "",
              "pixedge: n.ppm: no white space after the header\n", {{"e.pgm", "<absent>"}}},
          {"-v tells the noise, the floor and the pixels", {"-E", "fast", "-v", std::string(PIX_SOURCE_DIR) + "/samples/coffee.png", "e.pgm"}, {}, 0,
              "", "noise sigma 0.750, noise strength 0.274, floor 0.548, edge pixels 15232\n", {}},
          {"an unknown detector", {"-E", "canny", "m.pgm", "e.pgm"}, {}, 255, "", "pixedge: bad value for -E: canny (learned or fast)\n" + usage(),
              {}},
          {"a detector without its name", {"m.pgm", "e.pgm", "-E"}, {}, 255, "", "pixedge: missing value for option -E\n" + usage(), {}},
          {"-s is the fast detector's", {"-s", "2", "m.pgm", "e.pgm"}, {}, 255, "",
              "pixedge: -s and -k are the fast detector's (-E fast)\n" + usage(), {}},
          {"-k is the fast detector's, whatever the order", {"-k", "2", "m.pgm", "e.pgm", "-E", "learned"}, {}, 255, "",
              "pixedge: -s and -k are the fast detector's (-E fast)\n" + usage(), {}},
          {"bytes of no format are refused at once", {"/dev/zero", "e.pgm"}, {}, 255, "",
              "pixedge: /dev/zero: not an image of a known format (PGM, PPM, PNG, JPEG or TIFF)\n", {{"e.pgm", "<absent>"}}},
          {"the output would replace the photograph", {"c.pgm", "./c.pgm"}, {{"c.pgm", "P5 1 1 255\n\x07"}}, 255, "",
              "pixedge: output ./c.pgm would overwrite the input c.pgm\n", {{"c.pgm", "P5 1 1 255\n\x07"}}},
          {"one path", {"m.pgm"}, {}, 255, "", "pixedge: need an image and an edge map to write\n" + usage(), {}},
      });
}

// -e: the detector in-process, its map written beside the other outputs,
// and the rest exactly what pixthresh makes of that map with the options
// written out (the photographs' decision -D 44 10 -F 1 by default, the
// fast detector's -D 30 75 -F 1); the
// overlay alone differs, drawn over the photograph.
TEST(Pixedge, PixthreshEdgesFirstIsPixedgeThenPixthresh) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("disc.ppm", disc_ppm(96));
  const struct {
    std::vector<std::string> detector, decision, route_decision;
  } runs[] = {
      {{}, {}, {"-D", "44", "10", "-F", "1"}},
      {{"-E", "fast", "-s", "3", "-k", "3"}, {"-m", "1.5"}, {"-m", "1.5"}},
      {{"-E", "fast", "-k", "1"}, {"-D", "10", "40"}, {"-D", "10", "40"}},
      {{"-E", "fast"}, {}, {"-D", "30", "75", "-F", "1"}},
      {{}, {"-c", "-f", "-a", "0.8", "-D", "30", "0", "-F", "2"}, {"-c", "-f", "-a", "0.8", "-D", "30", "0", "-F", "2"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.decision));
    std::filesystem::remove_all(dir.path() / "out");
    std::filesystem::remove_all(dir.path() / "map");
    std::vector<std::string> photo_args = {"-e"};
    photo_args.insert(photo_args.end(), run.detector.begin(), run.detector.end());
    photo_args.insert(photo_args.end(), run.decision.begin(), run.decision.end());
    photo_args.insert(photo_args.end(), {"disc.ppm", "out"});
    const test::Result photo = test::run(test::program_path("pixthresh"), photo_args, d);
    ASSERT_EQ(photo.status, 0) << photo.err;
    EXPECT_NE(photo.out.find("wrote out/disc.edges.pgm out/disc.super "), std::string::npos) << photo.out;
    std::vector<std::string> edge_args = run.detector;
    edge_args.insert(edge_args.end(), {"disc.ppm", "disc.pgm"});
    ASSERT_EQ(test::run(test::program_path("pixedge"), edge_args, d).status, 0);
    EXPECT_EQ(dir.read("out/disc.edges.pgm"), dir.read("disc.pgm"));
    std::vector<std::string> map_args = run.route_decision;
    map_args.insert(map_args.end(), {"disc.pgm", "map"});
    const test::Result route = test::run(test::program_path("pixthresh"), map_args, d);
    ASSERT_EQ(route.status, 0) << route.err;
    for (const char* suffix : {".super", ".lists", ".kept.pgm", ".csv"})
      EXPECT_EQ(dir.read(std::string("out/disc") + suffix), dir.read(std::string("map/disc") + suffix)) << suffix;
    EXPECT_EQ(test::replace_all(dir.read("out/disc.svg"), ">disc.ppm:", ">disc.pgm:"), dir.read("map/disc.svg"));
    // The summaries, but for the map's name and the files written.
    const auto middle = [](const std::string& text) { return text.substr(text.find('\n'), text.find("wrote") - text.find('\n')); };
    EXPECT_EQ(middle(photo.out), middle(route.out));
  }
}

// A photograph of more than a megapixel is detected by the fast detector
// in strips while one thread reads it: pixedge and pixthresh -e make the
// same files for every count, and a file that fails far into its rows
// fails alike, whichever thread is reading when it does. (The learned
// detector's threads: learned_edges_test.cpp.)
TEST(Pixedge, EveryThreadCountMakesTheSameFiles) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("disc.ppm", disc_ppm(1100));
  std::string deep = "P5 1100 1000 100\n" + std::string(1100 * 1000, '\x30');
  deep[deep.size() - 1100 * 40] = '\x65';  // above the maximum, 40 rows from the end
  dir.write("deep.pgm", deep);
  dir.write("cut.ppm", disc_ppm(1100).substr(0, 1100 * 900 * 3));
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    const std::string edges = std::string("edges") + threads + ".pgm";
    ASSERT_EQ(test::run(test::program_path("pixedge"), {"-E", "fast", "-t", threads, "disc.ppm", edges}, d).status, 0);
    EXPECT_EQ(dir.read(edges), dir.read("edges1.pgm"));
    const std::string out = std::string("out") + threads;
    ASSERT_EQ(test::run(test::program_path("pixthresh"), {"-q", "-e", "-E", "fast", "-t", threads, "disc.ppm", out}, d).status, 0);
    for (const char* suffix : {".edges.pgm", ".super", ".lists", ".kept.pgm", ".csv", ".svg", ".overlay.png"})
      EXPECT_EQ(dir.read(out + "/disc" + suffix), dir.read(std::string("out1/disc") + suffix)) << suffix;
    const test::Result above = test::run(test::program_path("pixedge"), {"-E", "fast", "-t", threads, "deep.pgm", "e.pgm"}, d);
    EXPECT_EQ(above.status, 255);
    EXPECT_EQ(above.err, "pixedge: deep.pgm: a sample above the maximum value\n");
    const test::Result cut = test::run(test::program_path("pixedge"), {"-E", "fast", "-t", threads, "cut.ppm", "e.pgm"}, d);
    EXPECT_EQ(cut.status, 255);
    EXPECT_EQ(cut.err, "pixedge: cut.ppm: file cut short: fewer samples than the header promises\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "e.pgm"));
  }
}

TEST(Pixedge, BinaryMapsAreWarnedAbout) {
  test::TempDir dir;
  std::string raster(40 * 40, '\0');
  for (int x = 5; x < 35; ++x) raster[static_cast<size_t>(10 * 40 + x)] = raster[static_cast<size_t>(30 * 40 + x)] = '\xff';
  dir.write("canny.pgm", test::pgm_bytes(40, 40, raster));
  const test::Result r = test::run(test::program_path("pixthresh"), {"canny.pgm", "out"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
      "pixthresh: canny.pgm: warning: every edge pixel has the value 255: this looks like a binary edge map, but the "
      "decision needs magnitudes (make them with pixedge, or give pixthresh -e the photograph)\n");
  EXPECT_NE(r.out.find("lists: 2 traced"), std::string::npos) << r.out;
  const test::Result magnitudes = test::run(test::program_path("pixthresh"), {std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm", "out"},
      dir.path().string());
  EXPECT_EQ(magnitudes.err, "");
}

}  // namespace

namespace {

// An image on a pipe is decoded as it comes: read through a pipe, every
// seed of the readers' fuzz corpus gives what it gives from its file, and
// a signature followed by far more junk than the memory allowed is refused
// at the junk (the stream was once read whole first).
TEST(Pixedge, AnImageOnAPipeIsReadAsItComes) {
  test::TempDir dir;
  const std::string pixedge = test::program_path("pixedge");
  for (const char* corpus : {"image", "jpeg", "tiff"})
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PIX_SOURCE_DIR) + "/fuzz/corpus/" + corpus)) {
      const std::string seed = entry.path().string();
      SCOPED_TRACE(seed);
      const test::Result file = test::run(pixedge, {"-t", "1", seed, "file.pgm"}, dir.path().string());
      const std::string command = "cd '" + dir.path().string() + "' && cat '" + seed + "' | '" + pixedge + "' -t 1 - pipe.pgm 2>err; echo $? >status";
      ASSERT_EQ(std::system(command.c_str()), 0);
      EXPECT_EQ(dir.read("status"), std::to_string(file.status) + "\n") << dir.read("err") << file.err;
      if (file.status == 0) {
        EXPECT_EQ(dir.read("pipe.pgm"), dir.read("file.pgm"));
      }
      std::filesystem::remove(dir.path() / "pipe.pgm");
    }
  // A header that promises more than the stream brings is refused as from
  // a file, once the stream ends short of what it must hold.
  std::string lying = test::read_file(std::string(PIX_SOURCE_DIR) + "/fuzz/corpus/jpeg/progressive.jpg");
  const size_t frame = lying.find("\xFF\xC2");
  ASSERT_NE(frame, std::string::npos);
  lying.replace(frame + 5, 4, "\x7F\x7F\x7F\x7F");  // 32639 x 32639 pixels
  dir.write("lying.jpg", lying);
  const std::string lie = "cd '" + dir.path().string() + "' && cat lying.jpg | '" + pixedge + "' -t 1 - e.pgm 2>err; echo $? >status";
  ASSERT_EQ(std::system(lie.c_str()), 0);
  EXPECT_EQ(dir.read("status"), "255\n");
  EXPECT_EQ(dir.read("err"), "pixedge: /dev/stdin: image larger than its compressed data can hold\n");
#ifdef PIX_SANITIZED
  const std::string guard = "export ASAN_OPTIONS=max_allocation_size_mb=32:allocator_may_return_null=0; ";
#else
  const std::string guard = "ulimit -v 65536; ";
#endif
  const struct {
    const char* signature;  // as the shell's printf takes it
    std::string message;
  } cases[] = {
      {"\\377\\330\\377\\340\\000\\020JFIF\\000", "file cut short: the image ends before its first row"},
      {"\\211PNG\\r\\n\\032\\n", "not a readable PNG image (invalid IHDR chunk size)"},
      {"II*\\0", "not a readable TIFF image (unreadable)"},
      {"P5\\n", "no width in the header"},
      {"P3 9 9 255\\n", "a sample that is no number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    const std::string command = "cd '" + dir.path().string() + "' && (" + guard + "(printf '" + c.signature + "'; head -c 128M /dev/zero) | '" +
                                pixedge + "' -t 1 - e.pgm 2>err; echo $? >status)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.read("status"), "255\n");
    EXPECT_EQ(dir.read("err"), "pixedge: /dev/stdin: " + c.message + "\n");
  }
}

}  // namespace
