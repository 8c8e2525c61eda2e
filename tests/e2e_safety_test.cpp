// Nothing lost: the shell's files behind standard output, old outputs when
// no temporary file can be had, temporary files under signals in a batch,
// a map that shrinks while it is read, and inputs that would explode.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "tests/support.hpp"

namespace {

const std::string kCamera = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";

std::string program(const char* name) { return "'" + test::program_path(name) + "'"; }

// Runs `command` in `dir` with sh; returns the shell's status ($?).
int shell(const test::TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path().string() + "' && (" + command + ") >stdout 2>stderr; echo $? >status";
  if (std::system(line.c_str()) != 0) return -1;
  return std::atoi(dir.read("status").c_str());
}

// Names in `folder` (and below) that an output left behind: hidden ones.
std::vector<std::string> hidden_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

// "-" is the descriptor the shell opened: appended to, never truncated.
TEST(Safety, StandardOutputIsWrittenWhereTheShellOpenedIt) {
  test::TempDir dir;
  std::filesystem::copy_file(kCamera, dir.path() / "camera.pgm");
  ASSERT_EQ(shell(dir, program("pixchain") + " -i camera.pgm -o camera.super && " + program("pixchain") +
                           " -i camera.pgm -o camera.lists -d 0 12 8 9"),
            0);
  const struct {
    const char* name;
    std::string command;
  } runs[] = {
      {"pixedge", program("pixedge") + " camera.pgm -"},
      {"pixdraw", program("pixdraw") + " -i camera.lists -m camera.pgm -o -"},
      {"pixplot", program("pixplot") + " camera.super -"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    ASSERT_EQ(shell(dir, run.command + " >alone"), 0) << dir.read("stderr");
    const std::string once = dir.read("alone");
    ASSERT_FALSE(once.empty());
    dir.write("log.txt", "precious\n");
    ASSERT_EQ(shell(dir, run.command + " >>log.txt && " + run.command + " >>log.txt"), 0) << dir.read("stderr");
    EXPECT_TRUE(dir.read("log.txt") == "precious\n" + once + once) << dir.read("log.txt").size() << " bytes";
  }
}

// The temporary file's name is short, whatever the output's: a name near
// the system's limit is still replaced whole, and a failed write leaves
// the old files as they were.
TEST(Safety, ALongNameKeepsTheOldFilesOnAFailedWrite) {
  test::TempDir dir;
  const std::string stem(236, 'm');
  std::filesystem::copy_file(kCamera, dir.path() / (stem + ".pgm"));
  ASSERT_EQ(shell(dir, program("pixthresh") + " -q " + stem + ".pgm out"), 0) << dir.read("stderr");
  const std::string kept = dir.read("out/" + stem + ".kept.pgm"), overlay = dir.read("out/" + stem + ".overlay.png");
  ASSERT_GT(kept.size(), 102400u);
  EXPECT_EQ(shell(dir, "trap '' XFSZ; ulimit -f 100; exec " + program("pixthresh") + " -q " + stem + ".pgm out"), 1);
  EXPECT_NE(dir.read("stderr").find("write error on out/" + stem), std::string::npos) << dir.read("stderr");
  EXPECT_TRUE(dir.read("out/" + stem + ".kept.pgm") == kept);
  EXPECT_TRUE(dir.read("out/" + stem + ".overlay.png") == overlay);
  EXPECT_EQ(hidden_names(dir.path()), std::vector<std::string>{});
}

// A regular file is told by its type, not its place: one in /dev/shm is
// replaced whole too.
TEST(Safety, ARegularFileUnderDevIsReplacedWhole) {
  const std::string path = "/dev/shm/pixtest-" + std::to_string(getpid()) + ".super";
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TempDir dir;
  test::write_file(path, "old\n");
  EXPECT_EQ(shell(dir, "trap '' XFSZ; ulimit -f 20; exec " + program("pixchain") + " -i '" + kCamera + "' -o " + path + " -d 0 0 1 0"), 255);
  EXPECT_EQ(test::read_file(path), "old\n");
  std::filesystem::remove(path);
}

// Where no temporary file can be made beside an old output, the run fails
// and the old file stays whole (a folder that takes no new file; root
// writes anywhere, so the case needs another user).
TEST(Safety, NoTemporaryFileLeavesTheOldOutputWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may create files in any folder";
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ro");
  dir.write("ro/P", "old P\n");
  ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
  EXPECT_EQ(shell(dir, program("pixchain") + " -i '" + kCamera + "' -o ro/P"), 255);
  EXPECT_EQ(dir.read("ro/P"), "old P\n");
  EXPECT_NE(dir.read("stderr").find("cannot replace ro/P: no temporary file can be made beside it (Permission denied)"),
            std::string::npos)
      << dir.read("stderr");
  ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0755), 0);
}

// A batch killed at any moment, whatever its threads are doing, leaves no
// temporary file: rounds of many maps on several threads, killed early.
TEST(Safety, ASignalDuringABatchLeavesNoTemporaryFile) {
  test::TempDir dir;
  std::string maps;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "m" + std::to_string(i) + ".pgm";
    dir.write(name, test::random_curves_pgm(1500, 1500, 3000, static_cast<uint32_t>(i + 1)));
    maps += " " + name;
  }
  std::mt19937 random(11);
  const char* signals[] = {"TERM", "INT", "HUP", "TERM"};
  int killed = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const double delay = 0.02 + 0.01 * static_cast<double>(random() % 28);
    const int status = shell(dir, program("pixthresh") + " -q -j 4 -t 2" + maps + " out & sleep " + std::to_string(delay) +
                                      "; kill -" + signals[round % 4] + " $! 2>/dev/null; wait $!");
    killed += status != 0;
    ASSERT_EQ(hidden_names(dir.path()), std::vector<std::string>{}) << "status " << status;
  }
  EXPECT_GT(killed, 0);
}

// A map that shrinks while it is read is that map's failure: named once,
// and the batch goes on.
TEST(Safety, AMapThatShrinksIsThatMapsFailure) {
  test::TempDir dir;
  const std::string big = test::random_curves_pgm(4096, 4096, 400000, 5);
  dir.write("small.pgm", test::random_curves_pgm(200, 200, 50, 3));
  bool caught = false;
  for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
    dir.write("big.pgm", big);
    // The map is cut once the process has it mapped, long before it is done.
    const int status = shell(dir, program("pixthresh") + " -q -t 1 big.pgm small.pgm out & pid=$!; "
                                  "while ! grep -q big.pgm /proc/$pid/maps 2>/dev/null; do kill -0 $pid 2>/dev/null || break; done; "
                                  "truncate -s 4000 big.pgm; wait $pid");
    if (status == 0) continue;  // cut after its last reading: try again
    caught = true;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(dir.read("stderr"), "pixthresh: big.pgm: input file shrank while it was read\n2 maps: 1 written, 1 failed\n");
    EXPECT_TRUE(dir.exists("out/small.overlay.png"));
    EXPECT_FALSE(dir.exists("out/big.super"));
  }
  EXPECT_TRUE(caught);
}

// A 1-bit PNG of 60000 x 60000 pixels that its few hundred kilobytes hold
// honestly: refused with a message before anything is allocated when the
// process cannot have its map (the runs here are held to 256 MiB).
TEST(Safety, AnImageBeyondTheMemoryAtHandIsRefused) {
#ifdef PIX_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator ignores the address-space limit, and ends the process on a large allocation";
#endif
  const uint32_t side = 60000;
  const size_t row = 1 + side / 8;
  std::string idat;
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  std::vector<unsigned char> zeros(row * 64, 0), out(1 << 20);
  for (uint32_t y = 0; y < side; y += 64) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(row * std::min<uint32_t>(64, side - y));
    const int flush = y + 64 >= side ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  deflateEnd(&z);
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(side) + be32(side) + std::string("\x01\x00\x00\x00\x00", 5)) +
                          chunk("IDAT", idat) + chunk("IEND", "");
  ASSERT_LT(png.size(), 1000000u);
  test::TempDir dir;
  dir.write("p.png", png);
  const test::Result r = test::run(test::program_path("pixedge"), {"p.png", "e.pgm"}, dir.path().string());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "pixedge: p.png: image too large for the memory at hand (60000 x 60000 pixels)\n");
  EXPECT_FALSE(dir.exists("e.pgm"));
}

// A map's name is shown in the plot as text, valid XML whatever its bytes.
TEST(Safety, ANameThatIsNotUtf8StaysValidXml) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing (Debian: libxml2-utils)";
  test::TempDir dir;
  std::filesystem::copy_file(kCamera, dir.path() / "caf\xe9\xff\xc3.pgm");
  ASSERT_EQ(shell(dir, program("pixthresh") + " -q caf*.pgm out"), 0) << dir.read("stderr");
  ASSERT_EQ(shell(dir, "xmllint --noout out/caf*.svg"), 0) << dir.read("stderr");
  EXPECT_NE(test::read_file((dir.path() / "out" / "caf\xe9\xff\xc3.svg").string()).find("caf\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.pgm"),
            std::string::npos);
}

}  // namespace
