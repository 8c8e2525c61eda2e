// Outputs of real maps pinned by their SHA-256. Every digest below was
// taken only after the programs' files matched, byte for byte, those of
// tests/reference/plain_rules.py, a plain reading of the rules that shares
// no code with the programs: a fault in the list writer, a decision or the
// statistics changes a digest here even where two routes through the same
// code still agree.
#include <cstdlib>

#include "tests/support.hpp"

namespace {

// A row holds one combination of map, options and thresholds, and both the compiled programs and
// the plain script are run from it. Numbers stay strings because they go onto command lines as
// they stand, so no conversion here can change a digit. The table below fills the members by
// position, so moving or inserting one changes what its literals mean.
struct Pinned {
  const char* map;  // below the source folder
  // These options go to the four pixchain runs of the row and to the plain script. cutline does
  // not get them; they reach it only through the summary file it reads, which is why the -c rows
  // have a line of their own.
  std::vector<std::string> flags;
  // cutline's second operand in one test, and the plain script's -m value in the other, so both
  // routes work from the same factor.
  const char* median_factor;
  std::vector<std::string> significance;  // -D med_mag dev
  // Used in two ways: as the text cutline must print, and, split into words, as the four values of
  // pixchain's -d.
  const char* decision_line;              // cutline's, without its newline
  // Digests of the default output, the -n output, the -d output and the -D output, in that order.
  const char *summary, *stats, *linear, *significant;
};

// Rows of one map without -c share their summary and stats digests, so -f and -a must not affect
// those two files. Their decision lines can be checked against each other by hand: for the camera
// map with factor f the values are 6 + 3f, 4 + 2f and 6 + 1.5f, so f = 2 gives 12, 8 and 9, and f
// = 0.5 gives 7.5, 5 and 6.75. The horse row with -c has an all-zero line, whose slope is 0/0; its
// -d and -D files are pinned to the same digest.
const Pinned kPinned[] = {
    {"samples/camera.pgm", {}, "2", {"40", "10"}, "0.000000 12.000000 8.000000 9.000000",
        "61bf8d8214a66aff7b63672b3379c8b1825588d88a122c5112fe4a6b6279f961", "c666bff61b40bd49f15af8b25d74a3e5729e2e58c455fdc7ae2991451eabf428",
        "a5db5eed13ec87c3320c40116a0f1ac75ad74db765c722241179921c08bb25e0", "242072942bfa8a35efdc9f6ac7e4d940147355e83adafba53b62875ef6de9caf"},
    {"samples/camera.pgm", {"-c"}, "1.5", {"60", "5"}, "0.000000 29.500000 22.000000 24.250000",
        "986f3bb24f7128435dd313413cfb2eef75a5ff59dd7cba152d72a7a28e249b0d", "550a45c70fb117da7e87bf29f3c60368782f7001604659e8489dae3e1703415e",
        "1a6ec6bb376cacbf17e6a13a69f9b2e401ff091c08b845ce1160516adcdfe831", "d780911892607f6cb6638414e8741fa3e62a1600a33e97eadb13eba60b5a2162"},
    {"samples/camera.pgm", {"-f", "-a", "2"}, "0.5", {"30", "20"}, "0.000000 7.500000 5.000000 6.750000",
        "61bf8d8214a66aff7b63672b3379c8b1825588d88a122c5112fe4a6b6279f961", "c666bff61b40bd49f15af8b25d74a3e5729e2e58c455fdc7ae2991451eabf428",
        "61f614a04b3b300100bacc157dbe380ba360094a38b582e72870029a7f55848d", "3344755dd3dfb41151bea9ce6dfce3ecd82c15a0a0397362ddcecacdcd610d52"},
    {"samples/camera.pgm", {"-a", "0.7"}, "3", {"50", "15"}, "0.000000 15.000000 10.000000 10.500000",
        "61bf8d8214a66aff7b63672b3379c8b1825588d88a122c5112fe4a6b6279f961", "c666bff61b40bd49f15af8b25d74a3e5729e2e58c455fdc7ae2991451eabf428",
        "8c515aaf04d99f35be6f06bcb8b873d2c9c08e756bfd545607bc18f303b59999", "7044f72d7fe2f42ff43927dcb44db6da7f0cbf5e5f7c8b34fcad2f0ca8c33e62"},
    {"tests/data/horse.pgm", {}, "2", {"40", "10"}, "0.000000 91.000000 11.000000 68.000000",
        "0dc710b89a9af8b1bc790aa4d24f52de320243bb2d98bbd5bf31d1ffa0234079", "dbb871a93fe449f2b328634d614e82ca9ed1c7dc56a602feca40a8e511aac74f",
        "ef97ae93bc1ef1d06f1e3c299b3cced040f66741bf3deb88c532dfd989aa0869", "1d202f0bce9a8eb6f60bf1a1ef6431becc2131a40597969c87928c62ced94477"},
    {"tests/data/horse.pgm", {"-c"}, "1.5", {"60", "5"}, "0.000000 0.000000 0.000000 0.000000",
        "f807d797dc69d761b6fa7bbfe04af41b685d7c76d0a7501f75ae1cbdd9fb1446", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "b06acb43ff44c28a3e4c89fbe734f472268f135f6efcbb4b45c837833dbe8c1c", "b06acb43ff44c28a3e4c89fbe734f472268f135f6efcbb4b45c837833dbe8c1c"},
    {"tests/data/horse.pgm", {"-f", "-a", "2"}, "0.5", {"30", "20"}, "0.000000 56.500000 6.500000 50.750000",
        "0dc710b89a9af8b1bc790aa4d24f52de320243bb2d98bbd5bf31d1ffa0234079", "dbb871a93fe449f2b328634d614e82ca9ed1c7dc56a602feca40a8e511aac74f",
        "1aed1f3d6286c3d22336d5da587e734bb95812e580876aa11b15a8c26e5c4432", "1aed1f3d6286c3d22336d5da587e734bb95812e580876aa11b15a8c26e5c4432"},
    {"tests/data/horse.pgm", {"-a", "0.7"}, "3", {"50", "15"}, "0.000000 114.000000 14.000000 79.500000",
        "0dc710b89a9af8b1bc790aa4d24f52de320243bb2d98bbd5bf31d1ffa0234079", "dbb871a93fe449f2b328634d614e82ca9ed1c7dc56a602feca40a8e511aac74f",
        "72cc4497a5f0b89dcf22e9e003c94064b7502a567bd5812679ab88ec3b020e52", "786c219bfb8b021f53b3880d9dfcf449b163eeffc85b1fd0563120dfed6e76b3"},
    {"tests/data/brick.pgm", {}, "2", {"40", "10"}, "0.000000 241.000000 110.000000 186.000000",
        "8c1eb526af63779f883ba9c3ffebe8eba52a393f1eb11db773999094a118a2ea", "418c7e9b2c4862893c6f42548f14a1e6542b984948b30a9f71c28f83ea3f32d6",
        "56159aee1b35119c0d895052c3f280f969984bc4f7edbd6b4096ef16aea5bda8", "3aab539e1123ded21a96b351e9e708c4f37d29456f1bbf05c8f05d910b2f42a2"},
    {"tests/data/brick.pgm", {"-c"}, "1.5", {"60", "5"}, "0.000000 177.500000 284.500000 169.250000",
        "307533c099a702ac0bfcc01159f9ff3ea6f8bf4248cb75da524d7993d708fabc", "31c238898cbfd1c18169fc96e2b8cf4ee195646764e6df4a0bdfb7f995baeff4",
        "5b6a0ea4878af02cdc5c84bd17db0f1df69a68f78d9e4718aa673bd84bec332c", "b61433f771fa39125bd04fc4a7d86f09109fc74371973d60e18a0786555047e4"},
    {"tests/data/brick.pgm", {"-f", "-a", "2"}, "0.5", {"30", "20"}, "0.000000 158.500000 56.000000 144.750000",
        "8c1eb526af63779f883ba9c3ffebe8eba52a393f1eb11db773999094a118a2ea", "418c7e9b2c4862893c6f42548f14a1e6542b984948b30a9f71c28f83ea3f32d6",
        "2e781c9f3c035fa42fc36ad2c5fa00c2f2ea1cd7c094387d8fdfd33e9b5d1b58", "15cb87f755e28360e3980a35695cc883b1e6e61d4a2c098d2783794944223b1b"},
    {"tests/data/brick.pgm", {"-a", "0.7"}, "3", {"50", "15"}, "0.000000 296.000000 146.000000 213.500000",
        "8c1eb526af63779f883ba9c3ffebe8eba52a393f1eb11db773999094a118a2ea", "418c7e9b2c4862893c6f42548f14a1e6542b984948b30a9f71c28f83ea3f32d6",
        "da42fe475b91abb50a5b98843c1c7f3e0352b7739051e8f1f7ea68fed6fd5aa6", "37f865a91493b4fa0a2d27711ae42832f996eefc8b3bf7dcda57190db42d6b89"},
};

// pixthresh's kept map of the sample with its defaults.
const char* const kSampleKeptMap = "f10cadec00e33c3b9a6dacbbfb7c00abaf1f831a6f4ccd322750a2fbf92e714e";

TEST(Pinned, RealMapsInEveryMode) {
  const std::string pixchain = test::program_path("pixchain");
  // The rows are independent: a failed digest is reported and the loop goes on to the next row, so
  // one run shows the full extent of a change.
  for (const Pinned& p : kPinned) {
    std::string where = std::string(p.map);
    for (const std::string& flag : p.flags) where += " " + flag;
    SCOPED_TRACE(where);
    // A new folder for the row, so the fixed names s.super, s.stats and so on cannot pick up a
    // file left by the row before.
    test::TempDir dir;
    const std::string d = dir.path().string(), map = std::string(PIX_SOURCE_DIR) + "/" + p.map;
    // The assertion inside returns from this lambda, not from the test, so after a failed run the
    // later steps still execute and report their own mismatches. It also requires the lambda to
    // return void. The row's options come before the mode's, and the output name is printed on
    // failure to tell the four runs apart.
    auto run_pixchain = [&](const std::string& out, std::vector<std::string> mode) {
      std::vector<std::string> args = {"-i", map, "-o", out};
      args.insert(args.end(), p.flags.begin(), p.flags.end());
      args.insert(args.end(), mode.begin(), mode.end());
      ASSERT_EQ(test::run(pixchain, args, d).status, 0) << out;
    };
    run_pixchain("s.super", {});
    run_pixchain("s.stats", {"-n"});
    // Needs s.super, so it has to come after the first pixchain run. The factor is passed as
    // written in the table.
    const test::Result line = test::run(test::program_path("cutline"), {"s.super", p.median_factor}, d);
    EXPECT_EQ(line.out, std::string(p.decision_line) + "\n");
    // The -d values come from the pinned text, not from what cutline has just printed. A fault in
    // cutline therefore fails the comparison above without also changing s.lists, which keeps the
    // two failures separate.
    std::vector<std::string> linear = {"-d"};
    for (const std::string& word : test::split_words(p.decision_line)) linear.push_back(word);
    run_pixchain("s.lists", linear);
    run_pixchain("s.significant", {"-D", p.significance[0], p.significance[1]});
    EXPECT_EQ(test::sha256_of_file(dir.file("s.super")), p.summary);
    EXPECT_EQ(test::sha256_of_file(dir.file("s.stats")), p.stats);
    EXPECT_EQ(test::sha256_of_file(dir.file("s.lists")), p.linear);
    EXPECT_EQ(test::sha256_of_file(dir.file("s.significant")), p.significant);
  }
}

// pixthresh's kept map of the sample, checked against the same plain route.
TEST(Pinned, KeptMapOfTheSample) {
  test::TempDir dir;
  const std::string map = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";
  // The output folder is named relative to the temporary folder the program runs in, so nothing is
  // written beside the sample in the source tree. A failed run stops the test here, before the
  // digest of a file that may not exist is asked for.
  ASSERT_EQ(test::run(test::program_path("pixthresh"), {map, "out"}, dir.path().string()).status, 0);
  // The plain script's kept.pgm is held to this same constant in the last test of the file, which
  // ties the two routes together.
  EXPECT_EQ(test::sha256_of_file(dir.file("out/camera.kept.pgm")), kSampleKeptMap);
}

// The detectors' maps of the sample photographs, and pixthresh -e's files
// of one (the overlay's bytes are zlib's; its pixels are tested apart).
// The fast detector's were pinned from a run whose maps matched its earlier
// form byte for byte; they move only with its model or its steps. The
// learned detector's move with its model (src/detect/boundary_net.bin).
TEST(Pinned, PhotographsThroughTheDetector) {
  // One pixedge run: a photograph below samples/, the options put before the operands, and the
  // digest of the map written.
  struct Map {
    const char* photograph;
    std::vector<std::string> flags;
    const char* digest;
  };
  // The rows cover the fast detector with its default and with changed -s and -k, then a run with
  // no -E and one that names the learned detector. The two plain coffee.png digests appear again
  // in the pixthresh table below.
  const Map maps[] = {
      {"camera-photo.png", {"-E", "fast"}, "c84a57f021fa2cbe9c34935fce2d9c3c7d89b0a82eebde827525f8b53310f167"},
      {"camera-photo.png", {"-E", "fast", "-s", "1", "-k", "3"}, "0521266ececa618c017e54ce4667c5561d265180c5b708099c2ebfd1eac5e9ee"},
      {"coffee.png", {"-E", "fast"}, "9d9efa28aa617ee205286e2bc49f944e7389474b03e3dec89d99f61a6b94bcdd"},
      {"coffee.png", {"-E", "fast", "-s", "3.5", "-k", "1.5"}, "6715d9e7d1b06727878d7437ed863a2547782e743e6b4445ff59ca86f62f0310"},
      {"camera-photo.png", {}, "1548899aa1020f95d942a2891aa3c54cded9be144fcfb66f9c5c0519a29429ba"},
      {"coffee.png", {"-E", "learned"}, "fa2bece68fbfe02ec53e4ef97d8d8623c33587e86b0b820d776d53c38115dfcf"},
  };
  for (const Map& m : maps) {
    // Vectors of strings are printed with quotes round each item; they are stripped to keep the
    // trace line readable.
    SCOPED_TRACE(std::string(m.photograph) + " " + test::replace_all(::testing::PrintToString(m.flags), "\"", ""));
    test::TempDir dir;
    std::vector<std::string> args = m.flags;
    args.insert(args.end(), {std::string(PIX_SOURCE_DIR) + "/samples/" + m.photograph, "map.pgm"});
    const test::Result r = test::run(test::program_path("pixedge"), args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::sha256_of_file(dir.file("map.pgm")), m.digest);
  }

  {
    // An image smaller than the kernel: its weights beyond the image folded in.
    SCOPED_TRACE("16 x 12 square, -s 6");
    // The picture is made here byte by byte, so its digest depends on no sample file.
    test::TempDir dir;
    std::string tiny = "P6\n16 12\n255\n";
    // Each pixel is three equal bytes, hence grey. The bright square covers columns 4 to 11 and
    // rows 3 to 8, 8 x 6 pixels of 220 on a ground of 20, which leaves a margin on all four sides.
    // With the header's 13 bytes the file has 13 + 16 * 12 * 3 = 589 bytes.
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) tiny += std::string(3, x >= 4 && x < 12 && y >= 3 && y < 9 ? '\xDC' : '\x14');
    dir.write("tiny.ppm", tiny);
    const test::Result r = test::run(test::program_path("pixedge"), {"-E", "fast", "-s", "6", "tiny.ppm", "map.pgm"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::sha256_of_file(dir.file("map.pgm")), "75d1b0e6ec231a6fe39f030feea311bc4c0a1c63f7aaa98127ac6ab80fa6d445");
  }

  // The coffee.edges.pgm digests equal those pixedge gives for the same photograph: the -E fast
  // job matches the plain fast row, and the job without options matches the -E learned row.
  // pixthresh -e must therefore produce the same map as pixedge and use the learned detector by
  // default. A new digest for either map has to be entered in both tables.
  const struct {
    std::vector<std::string> flags;
    std::vector<std::pair<const char*, const char*>> files;
  } jobs[] = {
      {{"-E", "fast"}, {{"coffee.edges.pgm", "9d9efa28aa617ee205286e2bc49f944e7389474b03e3dec89d99f61a6b94bcdd"},
                           {"coffee.super", "6c9891c64f06fa466c95ee251a037dc8b1a3c33d876aa5ba3298a929dbc767f0"},
                           {"coffee.lists", "fd437395e93350db080e200f99e62203ac4caf5994d373d7dab17aa8bf9c78cb"},
                           {"coffee.kept.pgm", "7116228c6720a211c7e3b15c33e9a987a71d4362e785567ebc7dadb821d05a1b"},
                           {"coffee.csv", "2ff0a0ffb08bdefef53029b3f4c4c0cf7ea4a03afa40c05093fb0982f35fcb4c"},
                           {"coffee.svg", "a34154e09fd515883861e3042ef101b9d7e9e45907847616a4accae0bd383c64"}}},
      {{}, {{"coffee.edges.pgm", "fa2bece68fbfe02ec53e4ef97d8d8623c33587e86b0b820d776d53c38115dfcf"},
               {"coffee.super", "1ac01b42b26f65436a590da6fbe19272ad47bb58d522a301d5885253130d0f04"},
               {"coffee.lists", "4347a56b97323bb6c9332ff7bfcbbc10017608cf2b0d2ce854a56e0b7e87e9e4"},
               {"coffee.kept.pgm", "f6aacdd4422ef8d057e0659e30a92bf3f95b136516dffc8e85e5834427d8fa7a"},
               {"coffee.csv", "dd7bac9810ba8cbb850107cfce326c9837011f9a81d037a7f1d36ef02d83b586"},
               {"coffee.svg", "52814c580518721e070f856b95c4a1d511501e8240ff1b953037311068a58370"}}},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(::testing::PrintToString(job.flags));
    test::TempDir dir;
    std::vector<std::string> args = {"-e"};
    args.insert(args.end(), job.flags.begin(), job.flags.end());
    args.insert(args.end(), {std::string(PIX_SOURCE_DIR) + "/samples/coffee.png", "out"});
    const test::Result r = test::run(test::program_path("pixthresh"), args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    // These checks do not stop at the first mismatch. Seeing which names fail shows where a change
    // enters: if the edge map still matches but the summary does not, the difference arose after
    // detection.
    for (const auto& [name, digest] : job.files) EXPECT_EQ(test::sha256_of_file(dir.file(std::string("out/") + name)), digest) << name;
  }
}

// The digests above are those of the plain reading of the rules: it still
// makes every pinned file (and so a changed digest can be checked against
// it rather than trusted).
TEST(Pinned, ThePlainReadingMakesEveryPinnedFile) {
  // The shell's own lookup decides whether the interpreter exists; a machine without it skips the
  // test instead of failing it.
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3";
  }
  const std::string script = std::string(PIX_SOURCE_DIR) + "/tests/reference/plain_rules.py";
  for (const Pinned& p : kPinned) {
    std::string where = std::string(p.map);
    for (const std::string& flag : p.flags) where += " " + flag;
    SCOPED_TRACE(where);
    test::TempDir dir;
    // env looks python3 up on the PATH, so the interpreter's location is not fixed here. The first
    // argument is the program env starts, and the rest are the script's.
    std::vector<std::string> args = {"python3", script, std::string(PIX_SOURCE_DIR) + "/" + p.map, "plain"};
    args.insert(args.end(), p.flags.begin(), p.flags.end());
    // One call of the script makes all the files checked below, where the compiled route needs
    // four pixchain runs and cutline. No decision line is passed: the script works it out from the
    // factor, and line.txt is compared with the pinned one.
    args.insert(args.end(), {"-m", p.median_factor, "-D", p.significance[0], p.significance[1]});
    const test::Result r = test::run("/usr/bin/env", args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("plain/line.txt"), std::string(p.decision_line) + "\n");
    EXPECT_EQ(test::sha256_of_file(dir.file("plain/summary.super")), p.summary);
    EXPECT_EQ(test::sha256_of_file(dir.file("plain/stats.txt")), p.stats);
    EXPECT_EQ(test::sha256_of_file(dir.file("plain/linear.lists")), p.linear);
    EXPECT_EQ(test::sha256_of_file(dir.file("plain/significance.lists")), p.significant);
    // The kept map was pinned with pixthresh's defaults, so it is compared for the one row that
    // uses the sample without options.
    if (std::string(p.map) == "samples/camera.pgm" && p.flags.empty()) {
      EXPECT_EQ(test::sha256_of_file(dir.file("plain/kept.pgm")), kSampleKeptMap);
    }
  }
}

}  // namespace
