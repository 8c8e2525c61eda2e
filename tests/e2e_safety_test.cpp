// Nothing lost: the shell's files behind standard output, old outputs when
// no temporary file can be had, temporary files under signals in a batch,
// a map that shrinks while it is read, and inputs that would explode.
// Nothing taken over: a container's signals, a shared folder's links and
// planted names, FIFOs, and names that carry terminal codes.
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

// Maps m0.pgm .. m<count - 1>.pgm of `curves` random curves, `side`
// pixels square, in `dir`; their names, each after a space.
std::string write_maps(const test::TempDir& dir, int count, int side, int curves) {
  std::string maps;
  for (int i = 0; i < count; ++i) {
    const std::string name = "m" + std::to_string(i) + ".pgm";
    dir.write(name, test::random_curves_pgm(side, side, curves, static_cast<uint32_t>(i + 1)));
    maps += " " + name;
  }
  return maps;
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
  ASSERT_EQ(shell(dir,
                program("pixchain") + " -i camera.pgm -o camera.super && " + program("pixchain") + " -i camera.pgm -o camera.lists -d 0 12 8 9"),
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
  EXPECT_NE(dir.read("stderr").find("cannot replace ro/P: no temporary file can be made beside it (Permission denied)"), std::string::npos)
      << dir.read("stderr");
  ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0755), 0);
}

// A batch killed at any moment, whatever its threads are doing, leaves no
// temporary file: rounds of many maps on several threads, killed early.
TEST(Safety, ASignalDuringABatchLeavesNoTemporaryFile) {
  test::TempDir dir;
  const std::string maps = write_maps(dir, 60, 1500, 3000);
  std::mt19937 random(11);
  const char* signals[] = {"TERM", "INT", "HUP", "TERM"};
  int killed = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const double delay = 0.02 + 0.01 * static_cast<double>(random() % 28);
    const int status = shell(dir, program("pixthresh") + " -q -j 4 -t 2" + maps + " out & sleep " + std::to_string(delay) + "; kill -" +
                                      signals[round % 4] + " $! 2>/dev/null; wait $!");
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
    const int status = shell(dir, program("pixthresh") +
                                      " -q -t 1 big.pgm small.pgm out & pid=$!; "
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

// As PID 1 of a PID namespace (a container's first process), which no
// signal with its default action ends, a batch told to stop by SIGTERM
// still ends, with the status of the signal, and leaves no temporary file.
TEST(Safety, AsAContainersFirstProcessASignalEndsTheBatch) {
  if (std::system("unshare -p -f --mount-proc true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no PID namespace may be made here";
  test::TempDir dir;
  const std::string maps = write_maps(dir, 100, 1000, 2000);
  // The signal comes once the first map is written; the guard ends a run
  // that would never end.
  const int status = shell(dir, "unshare -p -f --kill-child --mount-proc " + program("pixthresh") + " -q -j 2" + maps +
                                    " out & u=$!; "
                                    "until [ -e out/m0.super ]; do kill -0 $u 2>/dev/null || break; sleep 0.01; done; "
                                    "c=$(cat /proc/$u/task/$u/children); kill -TERM $c; "
                                    "(trap 'kill $p; exit' TERM; sleep 60 & p=$!; wait $p; kill -KILL $u) 2>/dev/null & g=$!; "
                                    "wait $u; s=$?; kill $g; wait $g; exit $s");
  EXPECT_EQ(status, 128 + SIGTERM) << dir.read("stderr");
  EXPECT_FALSE(dir.exists("out/m99.super"));
  EXPECT_EQ(hidden_names(dir.path()), std::vector<std::string>{});
}

// The kernel's rule for links in a sticky folder anyone may write: one
// that neither we nor the folder's owner own is not followed (another
// user could point it at any file of ours); elsewhere a link is followed.
TEST(Safety, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  } cases[] = {
      {"another user's link in a shared folder", 01777, 0, nobody, false},
      {"the folder owner's link", 01777, nobody, nobody, true},
      {"our own link", 01777, nobody, 0, true},
      {"a folder that is not sticky", 0777, 0, nobody, true},
      {"a sticky folder that not everyone may write", 01775, 0, nobody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::filesystem::copy_file(kCamera, dir.path() / "m.pgm");
    std::filesystem::create_directories(dir.path() / "shared");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    dir.write("elsewhere/private", "private\n");
    std::filesystem::create_symlink("../elsewhere/private", dir.path() / "shared/m.csv");
    ASSERT_EQ(::lchown(dir.file("shared/m.csv").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(dir.file("shared").c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), c.folder_mode), 0);
    const int status = shell(dir, program("pixthresh") + " -q m.pgm shared");
    if (c.followed) {
      EXPECT_EQ(status, 0) << dir.read("stderr");
      EXPECT_EQ(dir.read("elsewhere/private").substr(0, 7), "number,");
      EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "shared/m.csv"));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(dir.read("stderr"), "pixthresh: m.pgm: cannot create shared/m.csv (another user's link in a shared folder: not followed)\n");
      EXPECT_EQ(dir.read("elsewhere/private"), "private\n");
      EXPECT_FALSE(dir.exists("shared/m.super"));  // all or nothing
      EXPECT_EQ(shell(dir, program("pixchain") + " -i m.pgm -o shared/m.csv"), 255);
      EXPECT_EQ(dir.read("stdout"), "file shared/m.csv cannot be created - aborting\n");
      EXPECT_EQ(dir.read("elsewhere/private"), "private\n");
    }
  }
}

// Temporary files of killed runs, or planted ones, under the names a run
// might choose (a container's runs all have PID 1): no run is stopped by
// them, and none is removed.
TEST(Safety, PlantedTemporaryNamesStopNoRun) {
  test::TempDir dir;
  std::filesystem::copy_file(kCamera, dir.path() / "m.pgm");
  std::filesystem::create_directories(dir.path() / "out");
  const std::string plant = "i=0; while [ $i -lt 100 ]; do : >out/.pix$$.$i.tmp; : >out/.pix1.$i.tmp; i=$((i + 1)); done; ";
  EXPECT_EQ(shell(dir, "sh -c '" + plant + "exec " + program("pixthresh") + " -q m.pgm out'"), 0) << dir.read("stderr");
  EXPECT_TRUE(dir.exists("out/m.super"));
  EXPECT_EQ(hidden_names(dir.path()).size(), 200u);
}

// -j far beyond the threads the address space holds (8 MiB of stack a
// thread under a 4 GiB limit): fewer workers, every map done, no abort.
TEST(Safety, MoreJobsThanThreadsCanBeMadeStillDoEveryMap) {
#ifdef PIX_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
#endif
  if (std::getenv("PIX_TEST_WRAPPER")) GTEST_SKIP() << "a wrapper takes address space of its own";
  test::TempDir dir;
  const std::string maps = write_maps(dir, 600, 40, 3);
  EXPECT_EQ(shell(dir, "ulimit -v 4194304; exec " + program("pixthresh") + " -q -j 600" + maps + " out"), 0) << dir.read("stderr");
  EXPECT_EQ(dir.read("stderr"), "");
  EXPECT_TRUE(dir.exists("out/m0.overlay.png") && dir.exists("out/m599.overlay.png"));
}

// A FIFO as an output: with no reader it is refused, not waited on; with
// one it is written through.
TEST(Safety, AFifoWithoutAReaderIsRefused) {
  test::TempDir dir;
  std::filesystem::copy_file(kCamera, dir.path() / "m.pgm");
  ASSERT_EQ(shell(dir, program("pixthresh") + " -q m.pgm whole"), 0);
  std::filesystem::create_directories(dir.path() / "out");
  ASSERT_EQ(::mkfifo(dir.file("out/m.csv").c_str(), 0644), 0);
  const test::Result refused = test::run(test::program_path("pixthresh"), {"-q", "m.pgm", "out"}, dir.path().string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pixthresh: m.pgm: cannot create out/m.csv (a FIFO that no process reads)\n");
  EXPECT_FALSE(dir.exists("out/m.super"));
  const test::Result pixchain = test::run(test::program_path("pixchain"), {"-i", "m.pgm", "-o", "out/m.csv"}, dir.path().string());
  EXPECT_EQ(pixchain.status, 255);
  EXPECT_EQ(pixchain.out, "file out/m.csv cannot be created - aborting\n");
  // The reader counts once it waits in open(); until then pixthresh would
  // rightly refuse, and cat would wait for ever: so the test waits for it,
  // and a refusal ends the reader.
  const std::string reader_waits = "for i in $(seq 200); do grep -q partner /proc/$r/wchan 2>/dev/null && break; sleep 0.05; done; ";
  ASSERT_EQ(shell(dir,
                "cat out/m.csv >read & r=$!; " + reader_waits + program("pixthresh") + " -q m.pgm out; s=$?; [ $s = 0 ] || kill $r; wait; exit $s"),
      0)
      << dir.read("stderr");
  EXPECT_EQ(dir.read("read"), dir.read("whole/m.csv"));
}

// A name too long for one output (NAME_MAX) fails the map before any of
// its outputs takes its name, with the system's reason.
TEST(Safety, ANameTooLongForOneOutputWritesNone) {
  test::TempDir dir;
  const std::string stem(250, 'm');
  std::filesystem::copy_file(kCamera, dir.path() / (stem + ".pgm"));
  EXPECT_EQ(shell(dir, program("pixthresh") + " -q " + stem + ".pgm out"), 1);
  EXPECT_EQ(dir.read("stderr"), "pixthresh: " + stem + ".pgm: cannot create out/" + stem + ".super (File name too long)\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
}

// Control characters in a file's name are shown escaped in the summaries
// and messages: an ESC changes no terminal, a newline splits no line.
TEST(Safety, NamesAreShownWithControlCharactersEscaped) {
  const std::string name = "a\033[31mb\nc", shown = "a\\033[31mb\\nc";
  test::TempDir dir;
  std::filesystem::copy_file(kCamera, dir.path() / (name + ".pgm"));
  ASSERT_EQ(shell(dir, program("pixchain") + " -i '" + name + ".pgm' -o '" + name + ".super'"), 0);
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string out, err;  // `out`: its first line; `err`: all of it
  } runs[] = {
      {"pixthresh", {name + ".pgm", "out"}, "map: " + shown + ".pgm", ""},
      {"pixthresh", {name + ".pgm", name + ".pgm", "out"}, "map: " + shown + ".pgm",
          "pixthresh: " + shown + ".pgm: writes out/" + shown + ".* as " + shown +
              ".pgm does already: give the maps distinct names\n2 maps: 1 written, 1 failed\n"},
      {"pixthresh", {name + ".pgm", name + ".super/x"}, "", "pixthresh: " + shown + ".pgm: cannot create " + shown + ".super/x (Not a directory)\n"},
      {"pixedge", {name + ".pgm", name + ".pgm"}, "", "pixedge: output " + shown + ".pgm would overwrite the input " + shown + ".pgm\n"},
      {"pixedge", {name, "e.pgm"}, "", "pixedge: cannot open " + shown + "\n"},
      {"pixdraw", {"-i", name, "-W", "4", "-H", "4", "-o", "d.pgm"}, "", "pixdraw: cannot open " + shown + "\n"},
      // The bounds of the printable: a space is, 31 and 127 are not.
      {"pixdraw", {"-i", "a \037\177", "-W", "4", "-H", "4", "-o", "d.pgm"}, "", "pixdraw: cannot open a \\037\\177\n"},
      {"pixplot", {name + ".super", name + "/p.svg"}, "", "pixplot: cannot create " + shown + "/p.svg (No such file or directory)\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.program) + " " + run.args[0]);
    const test::Result r = test::run(test::program_path(run.program), run.args, dir.path().string());
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), run.out);
    EXPECT_EQ(r.err, run.err);
    EXPECT_EQ((r.out + r.err).find('\033'), std::string::npos);
  }
  const test::Result summary = test::run(test::program_path("pixthresh"), {name + ".pgm", "again"}, dir.path().string());
  EXPECT_NE(summary.out.find("\nwrote again/" + shown + ".super again/" + shown + ".lists "), std::string::npos) << summary.out;
}

}  // namespace
