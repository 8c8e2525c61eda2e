// The programs' option tables against their man pages, and the checks of
// the options types that the programs and the module word.
#include <cmath>
#include <regex>
#include <set>

#include "cli/cutline_line.hpp"
#include "cli/pixchain_line.hpp"
#include "cli/pixdraw_line.hpp"
#include "cli/pixedge_line.hpp"
#include "cli/pixplot_line.hpp"
#include "cli/pixthresh_line.hpp"
#include "pixchain/threshold.hpp"
#include "tests/support.hpp"

namespace {

// The flags a man page's SYNOPSIS names ("\-s", "\-\-kept\-only"), as typed.
std::set<std::string> synopsis_flags(const std::string& page) {
  const size_t from = page.find(".SH SYNOPSIS"), to = page.find(".SH DESCRIPTION");
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  const std::string synopsis = page.substr(from, to - from);
  const std::regex flag(R"(\\-(\\-[a-z]+(?:\\-[a-z]+)*|[A-Za-z])\b)");
  std::set<std::string> flags;
  for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), flag); it != std::sregex_iterator(); ++it)
    flags.insert(std::regex_replace(it->str(), std::regex(R"(\\-)"), "-"));
  return flags;
}

// Each option of a program's table is in its man page's synopsis and
// described below it, and the synopsis names no other (but --help and
// --version, which every program that has a --help answers).
TEST(Options, TablesAgreeWithTheManPages) {
  pixchain::Settings settings;
  std::string notes;
  pixchain::PixdrawLine pixdraw;
  pixchain::PixplotLine pixplot;
  pixchain::PixedgeLine pixedge;
  pixchain::PixthreshLine pixthresh;
  const struct {
    const char* program;
    std::vector<pixchain::cli::Option> table;
    bool help;
  } programs[] = {
      {"pixchain", pixchain::pixchain_options(settings, notes), false},
      {"cutline", pixchain::cutline_options(), false},
      {"pixdraw", pixchain::pixdraw_options(pixdraw), true},
      {"pixplot", pixchain::pixplot_options(pixplot), true},
      {"pixedge", pixchain::pixedge_options(pixedge), true},
      {"pixthresh", pixchain::pixthresh_options(pixthresh), true},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::string page = test::read_file(std::string(PIX_SOURCE_DIR) + "/man/" + p.program + ".1.in");
    std::set<std::string> table;
    for (const std::string& flag : pixchain::cli::flags_of(p.table)) {
      EXPECT_TRUE(table.insert(flag).second) << flag << " twice in the table";
      const std::string typed = std::regex_replace(flag, std::regex("-"), "\\-");
      EXPECT_NE(page.find(typed, page.find(".SH DESCRIPTION")), std::string::npos) << flag << " is not described";
    }
    if (p.help) table.insert({"--help", "--version"});
    EXPECT_EQ(synopsis_flags(page), table);
  }
}

// The usage's lines come from the rows: the label in six columns (two
// spaces after a longer one), continued lines under the text, rows
// without help left out.
TEST(Options, UsageFromTheRows) {
  using pixchain::cli::Option;
  using pixchain::cli::Value;
  const std::vector<Option> table = {
      {"-a", Value::none, 0, {}, "one"},
      {"--long", Value::none, 0, {}, "two\nthree"},
      {"-W", Value::count, 1, {}, "four", "-W -H"},
      {"-H", Value::count, 1, {}, ""},
  };
  EXPECT_EQ(pixchain::cli::usage_text("usage: p\n", table, "end\n"), "usage: p\n   -a    one\n   --long  two\n         three\n   -W -H four\nend\n");
}

// The usages are broken into lines by hand, for a terminal: a line that
// lost its newline runs on past any of them.
TEST(Options, UsageLinesFitATerminal) {
  for (const std::string& usage : {pixchain::usage_text("pixchain", 2.0f), pixchain::pixdraw_usage(), pixchain::pixedge_usage(),
           pixchain::pixplot_usage(), pixchain::pixthresh_usage()}) {
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(usage.back(), '\n');
    for (size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 120u) << usage.substr(start, end - start);
  }
}

// What each options type refuses, and what the programs and the module
// read of it: the option by name and the rule it breaks.
TEST(Options, ChecksNameTheOptionAndItsRule) {
  using Kind = pixchain::OptionProblem::Kind;
  using pixchain::EdgeDetector;
  using pixchain::EdgeOptions;
  const auto fast = [] { return EdgeOptions().set_detector(EdgeDetector::fast); };
  const struct {
    const char* name;
    std::optional<pixchain::OptionProblem> problem;
    std::optional<pixchain::OptionProblem> expected;
  } cases[] = {
      {"defaults", EdgeOptions().check(), std::nullopt},
      {"fast, every sigma up to the largest", fast().set_sigma(pixchain::kMaxSigma).set_noise_factor(0.01f).check(), std::nullopt},
      {"sigma 0", fast().set_sigma(0).check(), {{Kind::bad_value, "sigma", "a positive number"}}},
      {"sigma NaN", fast().set_sigma(NAN).check(), {{Kind::bad_value, "sigma", "a positive number"}}},
      {"sigma infinite", fast().set_sigma(INFINITY).check(), {{Kind::bad_value, "sigma", "a positive number"}}},
      {"sigma above the largest", fast().set_sigma(100.5f).check(), {{Kind::bad_value, "sigma", "at most 100"}}},
      {"noise factor below 0", fast().set_noise_factor(-1).check(), {{Kind::bad_value, "noise_factor", "a positive number"}}},
      {"a bad value before the detector", EdgeOptions().set_sigma(0).check(), {{Kind::bad_value, "sigma", "a positive number"}}},
      {"sigma for the learned detector", EdgeOptions().set_sigma(2).check(), {{Kind::not_taken, "sigma", "the fast detector"}}},
      {"noise factor for the learned one", EdgeOptions().set_noise_factor(3).check(), {{Kind::not_taken, "noise_factor", "the fast detector"}}},
      {"a linear decision's infinite slope", pixchain::Decision::linear(0, 1, 0, 2).check(), std::nullopt},
      {"a significance factor of NaN", pixchain::Decision::significance(40, 5, NAN).check(), {{Kind::bad_value, "fact", "a finite number"}}},
      {"an infinite median factor", pixchain::ThresholdOptions().set_median_factor(INFINITY).check(),
          {{Kind::bad_value, "median_factor", "a finite number"}}},
      {"pixthresh's aspect ratio of 0",
          [] {
            pixchain::ThreshOptions job;
            job.aspect_ratio = 0;
            return job.check();
          }(),
          {{Kind::bad_value, "aspect_ratio", "a positive number"}}},
      {"pixthresh's detector options, checked",
          [] {
            pixchain::ThreshOptions job;
            job.edges.set_detector(EdgeDetector::fast).set_noise_factor(0);
            return job.check();
          }(),
          {{Kind::bad_value, "noise_factor", "a positive number"}}},
      {"the decision given, checked", pixchain::ThresholdOptions().set_decision(pixchain::Decision::significance(NAN, 5)).check(),
          {{Kind::bad_value, "med_mag", "a finite number"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.problem.has_value(), c.expected.has_value());
    if (!c.problem) continue;
    EXPECT_EQ(c.problem->kind, c.expected->kind);
    EXPECT_EQ(c.problem->option, c.expected->option);
    EXPECT_EQ(c.problem->rule, c.expected->rule);
  }
  EXPECT_EQ(pixchain::to_string(*fast().set_sigma(1e7f).check()), "sigma must be at most 100");
  EXPECT_EQ(pixchain::to_string(*EdgeOptions().set_sigma(2).check()), "sigma is taken by the fast detector only");
}

// A copy is a value of its own: setting one changes no other.
TEST(Options, CopiesAreValues) {
  pixchain::EdgeOptions a;
  a.set_sigma(3);
  pixchain::EdgeOptions b = a;
  b.set_sigma(5).set_detector(pixchain::EdgeDetector::fast);
  EXPECT_EQ(a.sigma(), 3.0f);
  EXPECT_EQ(a.detector(), pixchain::EdgeDetector::learned);
  a = b;
  EXPECT_EQ(a.sigma(), 5.0f);
  const pixchain::Decision line = pixchain::Decision::linear(0, 10, 100, 60);
  pixchain::Decision kept = line;
  kept = pixchain::Decision::significance(1, 2, 3);
  EXPECT_EQ(line.kind(), pixchain::Decision::Kind::linear);
  EXPECT_EQ(kept.fact(), 3.0f);
}

}  // namespace
