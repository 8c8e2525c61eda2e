/*
 * Reads a command line against a table of options and writes the usage text from the same table.
 * parse() goes through the arguments once: each is an operand, a request for help or version, or
 * an option whose values pass check_kind() before its handler gets them. Refusals are thrown as
 * UsageError, which usage_failure() turns into a Fatal.
 */
#include "cli/options.hpp"

#include <cmath>
#include <limits>

#include "cli/arguments.hpp"

namespace pixchain::cli {

Fatal usage_failure(const UsageError& error, std::string usage_text) {
  std::string message = error.message;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  return Fatal(ErrorKind::usage, message, {.usage_text = std::move(usage_text)});
}

// NaN stands for a text that is no number; with Value::text it reaches the handler, whose own
// check has to refuse it.
float Values::number(int i) const { return cli::number(text(i)).value_or(std::numeric_limits<float>::quiet_NaN()); }

// Valid counts start at 1, so 0 can mark a bad text.
int Values::count(int i) const { return cli::count(text(i)).value_or(0); }

void Values::refuse(const std::string& rule, int i) const {
  std::string message = prefix_ + "bad value for " + flag_ + ": " + text(i);
  if (!rule.empty()) message += " (" + rule + ")";
  throw UsageError{message + "\n"};
}

void Values::refuse_bad(const std::optional<OptionProblem>& problem, int i) const {
  // Other kinds of problem pass, as they may depend on options still to be read.
  if (problem && problem->kind == OptionProblem::Kind::bad_value) refuse(problem->rule, i);
}

namespace {

const Option* find(const std::vector<Option>& table, const std::string& arg, const Conventions& c) {
  for (const Option& option : table) {
    // By second character, "-sigma" finds "-s"; the first matching row wins.
    if (c.second_character ? arg.size() >= 2 && arg[0] == '-' && arg[1] == option.flag[1] : arg == option.flag) return &option;
  }
  return nullptr;
}

// The kind's own refusal of a value, before the handler sees it.
void check_kind(const Option& option, const Values& values) {
  for (int i = 0; i < values.size(); ++i) {
    if (option.value == Value::number && !cli::number(values.text(i))) values.refuse("a number", i);
    if (option.value == Value::count && !cli::count(values.text(i))) values.refuse("a count from 1", i);
  }
}

}  // namespace

Parsed parse(int argc, const char* const* argv, const std::vector<Option>& table, const Conventions& c) {
  Parsed parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!c.options) {
      parsed.operands.push_back(arg);
      continue;
    }
    // An empty usage switches off both --help and --version.
    if (!c.usage.empty() && (parsed.answered = answer(arg, c.program, c.usage.c_str(), c.failed_help))) return parsed;
    const Option* option = find(table, arg, c);
    if (!option) {
      // A lone "-" does not look like an option, so it can be an operand.
      const bool looks_like_one = arg.size() > 1 && arg[0] == '-';
      if (c.second_character || !c.operands || looks_like_one) throw UsageError{c.prefix + "unknown option " + arg + "\n"};
      parsed.operands.push_back(arg);
      continue;
    }
    const int taken = option->value == Value::none ? 0 : option->values;
    // For "prog -s 2", argc is 3 and i is 1, which leaves 1 value; without the "2" none is left.
    if (taken > argc - 1 - i) {
      if (!option->missing) throw UsageError{c.prefix + "missing value for option " + arg + "\n"};
      option->missing();
      return parsed;
    }
    const Values values(c.prefix, arg, argv + i + 1, taken);
    check_kind(*option, values);
    option->handle(values);
    // Skips the values, so that one such as "-3" is not looked up as an option.
    i += taken;
  }
  return parsed;
}

std::string usage_text(const std::string& synopsis, const std::vector<Option>& table, const std::string& footer) {
  constexpr size_t kLabelColumns = 6;
  std::string text = synopsis;
  for (const Option& option : table) {
    if (option.help.empty()) continue;
    std::string label = option.label.empty() ? option.flag : option.label;
    // "-E" gets four spaces to fill six columns; a label of six or more gets two.
    label += label.size() < kLabelColumns ? std::string(kLabelColumns - label.size(), ' ') : "  ";
    text += "   " + label;
    for (size_t start = 0;;) {
      const size_t end = option.help.find('\n', start);
      // On the last line `end` is npos, and substr() stops at the end of the text.
      text += option.help.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      text += std::string(3 + kLabelColumns, ' ');
      start = end + 1;
    }
  }
  return text + footer;
}

std::vector<std::string> flags_of(const std::vector<Option>& table) {
  std::vector<std::string> flags;
  flags.reserve(table.size());
  for (const Option& option : table) flags.push_back(option.flag);
  return flags;
}

}  // namespace pixchain::cli
