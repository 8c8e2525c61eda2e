// Outputs are whole or absent: every failure after the input was read
// leaves the old files as they were and no temporary file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/support.hpp"

namespace {

const std::string kCamera = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";

// Paths are relative to the folder and include those in subfolders, so a file left beside an
// output in "out/" is seen as well.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  return names;
}

// Runs `command` in `dir` with sh; returns the shell's status ($?).
int shell(const test::TempDir& dir, const std::string& command) {
  // The command gets its own subshell, so an exec, a trap or a ulimit in it cannot affect the echo
  // that records the status. A death by signal shows up as 128 plus its number. The files stdout,
  // stderr and status stay in the folder and turn up in names_in.
  const std::string line = "cd '" + dir.path().string() + "' && (" + command + ") >stdout 2>stderr; echo $? >status";
  if (std::system(line.c_str()) != 0) return -1;
  return std::atoi(dir.read("status").c_str());
}

// Quoted for the shell, so a build path with spaces still works.
std::string program(const char* name) { return "'" + test::program_path(name) + "'"; }

bool memory_limits_work() {
#ifdef PIX_SANITIZED
  return false;  // the sanitizers' allocator ignores the address-space limit
#else
  return std::getenv("PIX_TEST_WRAPPER") == nullptr;
#endif
}

struct Failure {
  const char* name;
  std::string command;               // run by sh in a folder holding the old outputs and camera.pgm
  std::vector<std::string> outputs;  // each holds "old NAME\n" before the run
  int status;                        // 255, or 128 + signal for a signal's death
  // Searched for as a part of the text, so an empty string accepts whatever was printed.
  std::string err;                   // what standard error must hold
  bool needs_memory_limit = false;
};

TEST(Outputs, AFailureAfterTheInputLeavesTheOldFiles) {
  // An ignored signal stays ignored across exec, so a write past the limit returns an error that
  // the program can report. Without the trap the default action of SIGXFSZ ends the process.
  const std::string size_limit = "trap '' XFSZ; ulimit -f 50; ";
  // The cases with several outputs matter most. When pixdraw's second output or pixthresh's last
  // one fails, the earlier ones are already made, yet their old files must still stand: nothing
  // may be replaced until everything has been written. Making a folder named camera.overlay.png is
  // what blocks the last output of pixthresh.
  const std::vector<Failure> failures = {
      {"pixchain: a file-size limit", size_limit + "exec " + program("pixchain") + " -i camera.pgm -o P -d 0 12 8 9", {"P"}, 255,
          "write error on P\n"},
      {"pixchain: SIGXFSZ not ignored", "ulimit -f 50; exec " + program("pixchain") + " -i camera.pgm -o P -d 0 12 8 9", {"P"}, 128 + SIGXFSZ, ""},
      {"pixchain: out of memory", "ulimit -v 40000; exec " + program("pixchain") + " -i long.pgm -o P -d 0 0 1 0", {"P"}, 255,
          "pixchain: out of memory\n", true},
      {"pixchain -i and -o the same file, over a limit",
          "cp camera.pgm same.pgm && " + size_limit + "exec " + program("pixchain") + " -i same.pgm -o same.pgm -d 0 12 8 9", {}, 255,
          "write error on same.pgm\n"},
      {"pixdraw: the second output fails",
          program("pixchain") + " -i camera.pgm -o lists -d 0 12 8 9 && exec " + program("pixdraw") + " -i lists -m camera.pgm -o P -r /dev/full",
          {"P"}, 255, "write error on /dev/full\n"},
      {"pixdraw: a file-size limit",
          program("pixchain") + " -i camera.pgm -o lists -d 0 12 8 9 && " + size_limit + "exec " + program("pixdraw") +
              " -i lists -m camera.pgm -o P -r R",
          {"P", "R"}, 255, "write error on P\n"},
      {"pixthresh: the last output cannot be created", "mkdir -p out/camera.overlay.png && exec " + program("pixthresh") + " camera.pgm out",
          {"out/camera.super", "out/camera.lists", "out/camera.kept.pgm", "out/camera.svg", "out/camera.csv"}, 1,
          "pixthresh: camera.pgm: cannot create out/camera.overlay.png (Is a directory)\n"},
      {"pixthresh: a file-size limit", size_limit + "exec " + program("pixthresh") + " camera.pgm out",
          {"out/camera.super", "out/camera.lists", "out/camera.kept.pgm", "out/camera.svg", "out/camera.csv", "out/camera.overlay.png"}, 1,
          "pixthresh: camera.pgm: write error on out/camera.lists\n"},
      {"pixthresh: out of memory", "ulimit -v 40000; exec " + program("pixthresh") + " long.pgm out",
          {"out/long.super", "out/long.lists", "out/long.kept.pgm", "out/long.svg", "out/long.csv", "out/long.overlay.png"}, 1,
          "pixthresh: long.pgm: out of memory\n", true},
      {"pixplot: a file-size limit", program("pixchain") + " -i camera.pgm -o S && " + size_limit + "exec " + program("pixplot") + " S P", {"P"}, 255,
          "write error on P\n"},
  };
  const int width = 4000000;
  std::string long_raster(static_cast<size_t>(width) * 3, '\0');
  std::fill(long_raster.begin() + width + 1, long_raster.begin() + 2 * width - 1, '\x09');
  const std::string long_map = test::pgm_bytes(width, 3, long_raster);

  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    // Only the cases that rely on ulimit -v are passed over; the others still run under the
    // sanitizers or a wrapper.
    if (f.needs_memory_limit && !memory_limits_work()) continue;
    test::TempDir dir;
    std::filesystem::copy_file(kCamera, dir.path() / "camera.pgm");
    if (f.needs_memory_limit) dir.write("long.pgm", long_map);
    for (const std::string& name : f.outputs) {
      // Outputs under "out/" need their folder before the old file can be put there.
      std::filesystem::create_directories((dir.path() / name).parent_path());
      dir.write(name, "old " + name + "\n");
    }
    EXPECT_EQ(shell(dir, f.command), f.status);
    EXPECT_NE(dir.read("stderr").find(f.err), std::string::npos) << dir.read("stderr");
    for (const std::string& name : f.outputs) EXPECT_EQ(dir.read(name), "old " + name + "\n") << name;
    // Exists only in the case where input and output are one file. That case lists no outputs, so
    // this is its real check: the input must survive its own failed replacement.
    if (dir.exists("same.pgm")) {
      EXPECT_EQ(dir.read("same.pgm"), dir.read("camera.pgm"));
    }
    // Looks for names that start with a dot, in subfolders too; none of the files the test makes
    // has one.
    for (const std::string& name : names_in(dir.path()))
      EXPECT_EQ(std::filesystem::path(name).filename().string()[0] == '.', false) << "left behind: " << name;
  }
}

// A run stopped by SIGTERM at any moment leaves either the old file or the
// whole new one, and no temporary file.
// A map of diagonal strokes, `size` square: its files run to megabytes.
std::string stroke_map(int size, int seed) {
  // Pixels are set where x + y is a multiple of 4, inside a border of zeros, with values from 1 to
  // 250. The seed changes the values and not the shape, so maps with different seeds have the same
  // strokes but different contents.
  std::string raster(static_cast<size_t>(size) * static_cast<size_t>(size), '\0');
  for (int y = 1; y < size - 1; ++y)
    for (int x = 1; x < size - 1; ++x)
      if ((x + y) % 4 == 0)
        raster[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] = static_cast<char>(1 + (x * seed + y) % 250);
  return test::pgm_bytes(size, size, raster);
}

TEST(Outputs, ATerminatedRunLeavesTheOldFileOrTheWholeNewOne) {
  test::TempDir dir;
  dir.write("big.pgm", stroke_map(2400, 7));
  // An undisturbed run gives the bytes that a finished file must match.
  ASSERT_EQ(shell(dir, program("pixchain") + " -i big.pgm -o whole -d 0 0 1 0"), 0);
  const std::string whole = dir.read("whole");
  int killed = 0;
  for (const char* delay : {"0", "0.02", "0.05", "0.1", "0.2"}) {
    SCOPED_TRACE(delay);
    // Put back each time, since a run that finished in the previous round has replaced it.
    dir.write("P", "old P\n");
    // The program runs in the background, and wait passes on its status: 0 if it finished first,
    // 128 + 15 = 143 if the signal ended it. The kill may then find no process, so its message is
    // dropped.
    const int status = shell(dir,
        program("pixchain") + " -i big.pgm -o P -d 0 0 1 0 & sleep " + std::string(delay) + "; kill -TERM $! 2>/dev/null; wait $!");
    ASSERT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
    killed += status != 0;
    const std::string now = dir.read("P");
    EXPECT_TRUE(now == "old P\n" || now == whole) << now.size() << " bytes";
    for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  // If every run had finished before its signal, the checks above would have shown nothing about
  // termination.
  EXPECT_GT(killed, 0);
}

// Two runs of different maps under one name into one folder: each file is
// whole, from one run or the other.
TEST(Outputs, ParallelRunsNeverMixAFile) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  dir.write("a/map.pgm", stroke_map(1000, 7));
  dir.write("b/map.pgm", stroke_map(1000, 13));
  // Each map is first run alone into its own folder, which gives the two acceptable versions of
  // every file.
  ASSERT_EQ(shell(dir, program("pixthresh") + " a/map.pgm ra && " + program("pixthresh") + " b/map.pgm rb"), 0);
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A bare wait returns 0 whatever the background run did, so this confirms little more than
    // that the shell ran. The comparison of the files is the real check.
    ASSERT_EQ(shell(dir, program("pixthresh") + " a/map.pgm out & " + program("pixthresh") + " b/map.pgm out; wait"), 0);
    // Each file is compared on its own: one may come from the first run and the next from the
    // second, as long as neither is a mixture.
    for (const char* suffix : {".super", ".lists", ".kept.pgm", ".svg", ".csv", ".overlay.png"}) {
      const std::string now = dir.read(std::string("out/map") + suffix);
      EXPECT_TRUE(now == dir.read(std::string("ra/map") + suffix) || now == dir.read(std::string("rb/map") + suffix)) << suffix << " is a mix";
    }
  }
  // The six outputs and nothing else, so no temporary file has survived any of the ten rounds.
  EXPECT_EQ(names_in(dir.path() / "out").size(), 6u);
}

TEST(Outputs, ReplacingKeepsModeAndLinksAndWritesDevicesDirectly) {
  test::TempDir dir;
  dir.write("private", "old\n");
  // A mode that a new file would not get under the usual umask, so keeping it has to be done on
  // purpose.
  ASSERT_EQ(::chmod(dir.file("private").c_str(), 0640), 0);
  dir.write("target", "old\n");
  std::filesystem::create_symlink("target", dir.path() / "link");
  ASSERT_EQ(shell(dir, program("pixchain") + " -i '" + kCamera + "' -o private && " + program("pixchain") + " -i '" + kCamera + "' -o link && " +
                           program("pixchain") + " -i '" + kCamera + "' -o /dev/null"),
      0);
  struct stat info;
  ASSERT_EQ(::stat(dir.file("private").c_str(), &info), 0);
  // The mask 07777 strips the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A new file gets what the umask leaves of 0666, as any program's would.
  ASSERT_EQ(shell(dir, program("pixchain") + " -i '" + kCamera + "' -o new"), 0);
  // The umask can only be read by setting it, so it is put back at once. With 022, for example,
  // the new file must have mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat(dir.file("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link"));
  // Both come from the same map, so equal contents show that writing through the link reached the
  // target with a whole file.
  EXPECT_EQ(dir.read("target"), dir.read("private"));
  EXPECT_EQ(dir.read("target").substr(0, 6), "super\n");

  // A name for a descriptor is written through it, never replaced: through
  // a pipe, a link to it, and the shell's file behind /dev/fd/1.
  std::filesystem::create_symlink("/dev/stdout", dir.path() / "to-stdout");
  // The status of each pipeline is cat's, so a failure of pixchain in front of it shows only in
  // the comparisons below.
  ASSERT_EQ(shell(dir, program("pixchain") + " -i '" + kCamera + "' -o /dev/stdout | cat >piped && " + program("pixchain") + " -i '" + kCamera +
                           "' -o to-stdout | cat >piped-link && " + program("pixchain") + " -i '" + kCamera + "' -o /dev/fd/1 >redirected"),
      0);
  EXPECT_EQ(dir.read("piped"), dir.read("private"));
  EXPECT_EQ(dir.read("piped-link"), dir.read("private"));
  EXPECT_EQ(dir.read("redirected"), dir.read("private"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "to-stdout"));
  // Root may write whatever the mode says, so this holds only for other users. The folder itself
  // is writable and a rename over the file would succeed; the program has to refuse a read-only
  // file all the same.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.file("private").c_str(), 0440), 0);
    EXPECT_EQ(shell(dir, program("pixchain") + " -i '" + kCamera + "' -o private"), 255);
    EXPECT_EQ(dir.read("stdout"), "file private cannot be created - aborting\n");
  }
}

}  // namespace
