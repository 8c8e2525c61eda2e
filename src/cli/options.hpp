// A program's options as one table: each row a flag, the values it takes,
// what is done with them, and its lines of the usage. The parser, the usage
// text and the test against the man pages all read the same rows, so an
// option is one row (and its man page).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pixchain/error.hpp"
#include "pixchain/options.hpp"

namespace pixchain::cli {

// A bad command line: the message's first line(s), which the program
// follows with its usage text.
struct UsageError {
  std::string message;
};

// The library's error for a refused command line: its message without the
// last newline, the usage text to follow it (src/cli/report words it).
Fatal usage_failure(const UsageError& error, std::string usage_text);

enum class Value {
  none,    // a switch
  text,    // taken as it is
  number,  // a finite number (cli::number), else "bad value for -X: TEXT (a number)"
  count,   // a whole number from 1 (cli::count), else "bad value for -X: TEXT (a count from 1)"
};

// The values of one option as its handler gets them.
class Values {
 public:
  Values(const std::string& prefix, const std::string& flag, const char* const* texts, int size)
      : prefix_(prefix), flag_(flag), texts_(texts), size_(size) {}

  int size() const { return size_; }
  const char* text(int i = 0) const { return texts_[i]; }
  float number(int i = 0) const;  // cli::number, NaN for a text that is no number
  int count(int i = 0) const;     // cli::count, 0 for a text that is no count

  // Throws "PREFIXbad value for FLAG: TEXT (RULE)" (no parentheses for an
  // empty rule).
  [[noreturn]] void refuse(const std::string& rule, int i = 0) const;
  // Refuses the value when an options type's check() found it bad; a
  // problem of another kind is the program's to judge once all are read.
  void refuse_bad(const std::optional<OptionProblem>& problem, int i = 0) const;

 private:
  const std::string& prefix_;
  const std::string& flag_;
  const char* const* texts_;
  int size_;
};

struct Option {
  std::string flag = {};  // "-s", "--report"
  Value value = Value::none;
  int values = 1;  // how many follow the flag (unless Value::none)
  std::function<void(const Values&)> handle = {};
  // Its lines of the usage, "\n" between them; "" leaves it out.
  std::string help = {};
  // The usage's name for it, when not the flag ("-W -H", "--report PAGE").
  std::string label = {};
  // Instead of "missing value for option FLAG": throws its own message, or
  // returns to end the parse there.
  std::function<void()> missing = {};
};

// How a program reads its arguments.
struct Conventions {
  std::string prefix = {};   // of every message: "pixedge: " ("" for pixchain's)
  const char* program = "";  // for --version
  std::string usage = {};    // --help's text ("" for none: no --help, no --version)
  int failed_help = 255;     // the status when standard output does not take it
  // pixchain's: an argument is an option by its first two characters only
  // (-closed is -c), and every argument is one.
  bool second_character = false;
  bool operands = true;  // false: an argument that names no option is an unknown option
  bool options = true;   // false: every argument is an operand (cutline)
};

struct Parsed {
  std::vector<std::string> operands;
  std::optional<int> answered;  // --help or --version was answered: the status to end with
};

// Reads argv[1..argc-1] in order, each option's values handed to its row;
// throws UsageError for an unknown option, a missing or bad value, and what
// the handlers throw.
Parsed parse(int argc, const char* const* argv, const std::vector<Option>& table, const Conventions& conventions);

// `synopsis`, then a line for each row with help ("   -X    text", under
// a label of six columns; continued lines under the text), then `footer`.
std::string usage_text(const std::string& synopsis, const std::vector<Option>& table, const std::string& footer = "");

// Every flag of `table`, in its order.
std::vector<std::string> flags_of(const std::vector<Option>& table);

}  // namespace pixchain::cli
