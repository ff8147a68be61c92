// tasklist: lists the calling user's processes, by executable, of one name in the Windows tool's
// LIST format.
//
//   tasklist /FO LIST /FI "ImageName eq NAME"
//
// Option names, the format name and the filter's key and operator are read without regard to
// case, as the Windows tool reads them. NAME matches with or without ".exe". Which processes can
// be listed at all is said in common/process_table.h.
// Exit codes: 0 listed (or nothing matched), 1 the process table cannot be read,
// 2 bad command line.
//
// Callers look for the image name in whatever this program prints, standard error included,
// so no message here ever repeats the filter's NAME.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/options.h"
#include "common/process_table.h"
#include "result/result.h"
#include "tasklist/tasklist_texts.h"
#include "text/ascii.h"

namespace vantori::tasklist {
namespace {

// ASCII only: the Windows tools these programs stand in for compare option names that way.
using text::equals_ignoring_ascii_case;

enum class OptionId { format, filter };

constexpr companions::KnownOption<OptionId> kOptions[] = {
    {"/FO", OptionId::format},
    {"/FI", OptionId::filter},
};

struct Options {
  std::string image_name;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes the next run of non-blank characters off the front of `text`.
std::string_view take_word(std::string_view& text) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  auto word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

// Reads "ImageName eq NAME"; NAME is the rest, blanks inside it kept. Nothing when the filter
// has another shape.
std::optional<std::string> read_filter(std::string_view filter) {
  auto key = take_word(filter);
  auto op = take_word(filter);
  while (!filter.empty() && is_blank(filter.front())) filter.remove_prefix(1);
  while (!filter.empty() && is_blank(filter.back())) filter.remove_suffix(1);
  if (!equals_ignoring_ascii_case(key, texts::kFilterKey) ||
      !equals_ignoring_ascii_case(op, texts::kFilterOperator) || filter.empty()) {
    return std::nullopt;
  }
  return std::string(filter);
}

// Why the argument that reading the options stopped at cannot be read.
std::string refusal(const companions::OptionStop& stop) {
  if (stop.option.empty()) {
    return "argument " + std::to_string(stop.index + 1) + " is not one of the options /FO, /FI";
  }
  if (stop.lacks_value) return "option " + std::string(stop.option) + " needs a value";
  return "option " + std::string(stop.option) + " is given twice";
}

Result<Options> parse_command_line(const std::vector<std::string_view>& args) {
  auto read = companions::read_options(kOptions, companions::NameCase::ignored, args);
  if (read.stop) return failure(refusal(*read.stop));
  auto format = read.value(OptionId::format);
  auto filter = read.value(OptionId::filter);
  if (!format || !filter) return failure("both /FO and /FI are required");
  if (!equals_ignoring_ascii_case(*format, texts::kListFormat)) {
    return failure("only the LIST format is supported");
  }
  auto name = read_filter(*filter);
  if (!name) return failure("the filter must read \"ImageName eq NAME\"");
  return Options{std::move(*name)};
}

std::string with_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string format_record(const companions::ProcessInfo& process) {
  std::string record = "\n";
  record.append(texts::kImageName).append(process.image_name).append("\n");
  record.append(texts::kPid).append(std::to_string(process.pid)).append("\n");
  record.append(texts::kSessionName).append(process.terminal).append("\n");
  record.append(texts::kSessionNumber).append(std::to_string(process.session_id)).append("\n");
  record.append(texts::kMemUsage).append(with_thousands(process.resident_kib)).append(" K\n");
  return record;
}

int run(const Options& options) {
  auto processes = companions::list_processes();
  if (!processes) return companions::report_failure(texts::kProgram, processes.error());
  std::string output;
  for (const auto& process : *processes) {
    if (companions::is_named(process, options.image_name)) output += format_record(process);
  }
  if (output.empty()) output = texts::kNoMatch;
  std::fwrite(output.data(), 1, output.size(), stdout);
  return std::fflush(stdout) == 0 ? companions::kExitOk : companions::kExitFailure;
}

}  // namespace
}  // namespace vantori::tasklist

int main(int argc, char** argv) {
  using namespace vantori::tasklist;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
