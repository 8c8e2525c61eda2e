#include "chain/settings.hpp"

#include "io/fatal.hpp"
#include "io/scan.hpp"
#include "pixchain/decision.hpp"

namespace pixchain {

OutputOptions Settings::output() const {
  OutputOptions o;
  o.closed_only = closed_only;
  o.real_form = floating_point;
  o.aspect_ratio = aspect_ratio;
  switch (mode) {
    case Mode::summary: o.format = Format::super; break;
    case Mode::stats: o.format = Format::stats; break;
    case Mode::linear:
      o.format = Format::pixel_list;
      o.decision = Decision::linear(xx1, yy1, xx2, yy2);
      break;
    case Mode::significance:
      o.format = Format::pixel_list;
      o.decision = Decision::significance(med_mag, dev, fact);
      break;
  }
  return o;
}

std::string usage_text(const char* program, float fact) {
  std::string text = format("usage: %s [options]\n", program);
  text += "   -c    find closed lists only\n";
  text += "   -a    input aspect ratio (y/x)\n";
  text += "   -i    input image file name \n";
  text += "   -o    output file name\n";
  text += "   -f    floating point outputs (default is integers)\n";
  text += format("   -F    factor for SD (default: %.1f)\n", static_cast<double>(fact));
  text += "   -d    linear decision for new stuff (from -a)\n";
  text += "   -D    linear decision for even newer stuff\n";
  return text;
}

namespace {

int values_taken(char option) {
  switch (option) {
    case 'i': case 'o': case 'a': case 'F': return 1;
    case 'c': case 'f': case 'n': return 0;
    case 'D': return 2;
    case 'd': return 4;
    default: return -1;
  }
}

}  // namespace

Settings parse_command_line(int argc, const char* const* argv, std::string& notes) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "pixchain";
  Settings s;
  auto usage_error = [&](const std::string& first_line) {
    return Fatal(ErrorKind::usage, Stream::err, first_line + usage_text(program, s.fact));
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const int taken = arg[0] == '-' ? values_taken(arg[1]) : -1;
    if (taken < 0) throw usage_error(format("unknown option %s\n", arg));
    const int available = argc - 1 - i;
    const char option = arg[1];
    if (taken > available) {
      // A path option as the very last argument takes the end of the
      // argument vector: the path counts as not given.
      if (option == 'i') s.file_in.reset();
      else if (option == 'o') s.file_out.reset();
      else throw usage_error(format("missing value for option %s\n", arg));
      break;
    }
    const char* const* value = argv + i + 1;
    switch (option) {
      case 'i': s.file_in = value[0]; break;
      case 'o': s.file_out = value[0]; break;
      case 'c': s.closed_only = true; break;
      case 'f': s.floating_point = true; break;
      case 'a':
        s.aspect_ratio = atof32(value[0]);
        notes += format("aspect ratio is: %f\n", static_cast<double>(s.aspect_ratio));
        break;
      case 'F': s.fact = atof32(value[0]); break;
      case 'd':
        s.xx1 = atof32(value[0]);
        s.yy1 = atof32(value[1]);
        s.xx2 = atof32(value[2]);
        s.yy2 = atof32(value[3]);
        s.mode = Mode::linear;
        break;
      case 'D':
        s.med_mag = atof32(value[0]);
        s.dev = atof32(value[1]);
        s.mode = Mode::significance;
        break;
      case 'n': s.mode = Mode::stats; break;
    }
    i += taken;
  }
  if (!s.file_in || !s.file_out) throw usage_error("ERROR: need filenames\n");
  return s;
}

}  // namespace pixchain
