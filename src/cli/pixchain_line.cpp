/*
 * Turns pixchain's arguments into a Settings. The rows of the option table write straight into the
 * caller's Settings and notes while cli::parse reads, and the same table, built over a throwaway
 * Settings, gives the usage text. A usage error met on the way leaves as the library's Fatal with
 * that text attached.
 */
#include "cli/pixchain_line.hpp"

#include "io/fatal.hpp"
#include "io/scan.hpp"

namespace pixchain {

std::vector<cli::Option> pixchain_options(Settings& s, std::string& notes) {
  using cli::Value;
  using cli::Values;
  // A path option as the very last argument takes the end of the argument
  // vector: the path counts as not given.
  const auto path = [](const char* flag, std::optional<std::string>& to, const char* help) {
    // The last function is called when the value is missing: by returning, not throwing, it ends
    // the parse, and it clears a path set earlier. After "-i a -o b -i" file_in is empty again,
    // and the line is refused for want of filenames.
    return cli::Option{flag, Value::text, 1, [&to](const Values& v) { to = v.text(); }, help, "", [&to] { to.reset(); }};
  };
  return {
      {"-c", Value::none, 0, [&s](const Values&) { s.closed_only = true; }, "find closed lists only"},
      {"-a", Value::text, 1,
          [&s, &notes](const Values& v) {
            s.aspect_ratio = atof32(v.text());
            notes += format("aspect ratio is: %f\n", static_cast<double>(s.aspect_ratio));
          },
          "input aspect ratio (y/x)"},
      path("-i", s.file_in, "input image file name "),
      path("-o", s.file_out, "output file name"),
      {"-f", Value::none, 0, [&s](const Values&) { s.floating_point = true; }, "floating point outputs (default is integers)"},
      {"-F", Value::text, 1, [&s](const Values& v) { s.fact = atof32(v.text()); },
          format("factor for SD (default: %.1f)", static_cast<double>(s.fact))},
      {"-d", Value::text, 4,
          [&s](const Values& v) {
            s.xx1 = atof32(v.text(0));
            s.yy1 = atof32(v.text(1));
            s.xx2 = atof32(v.text(2));
            s.yy2 = atof32(v.text(3));
            // The numbers of an earlier -D stay in s; mode alone tells which option came last.
            s.mode = Mode::linear;
          },
          "linear decision for new stuff (from -a)"},
      {"-D", Value::text, 2,
          [&s](const Values& v) {
            s.med_mag = atof32(v.text(0));
            s.dev = atof32(v.text(1));
            s.mode = Mode::significance;
          },
          "linear decision for even newer stuff"},
      // Not in the usage text, which is kept as it always was.
      {"-n", Value::none, 0, [&s](const Values&) { s.mode = Mode::stats; }, ""},
  };
}

std::string usage_text(const char* program, float fact) {
  // The table's handlers hold references to s and notes, so both must outlive it.
  Settings s;
  s.fact = fact;
  std::string notes;
  return cli::usage_text(format("usage: %s [options]\n", program), pixchain_options(s, notes));
}

Settings parse_command_line(int argc, const char* const* argv, std::string& notes) {
  // A caller of exec may pass no argv[0] at all, hence the two tests.
  const char* program = argc > 0 && argv[0] ? argv[0] : "pixchain";
  Settings s;
  const cli::Conventions conventions{.prefix = "", .program = program, .second_character = true};
  try {
    cli::parse(argc, argv, pixchain_options(s, notes), conventions);
    // Tested after the whole line is read, since -i and -o come in either order and a trailing one
    // clears its path.
    if (!s.file_in || !s.file_out) throw cli::UsageError{"ERROR: need filenames\n"};
  } catch (const cli::UsageError& error) {
    // s.fact may already hold an -F value: after "-F 3" and then an unknown option the usage shows
    // 3.0.
    throw cli::usage_failure(error, usage_text(program, s.fact));
  }
  return s;
}

}  // namespace pixchain
