#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantori::framework {

// A shell-style glob over window labels ("main", "*", "tool-?", "[ab]*").
class WindowPattern {
 public:
  // nullopt for an unterminated "[" class or a trailing escape.
  static std::optional<WindowPattern> compile(std::string_view glob);
  bool matches(std::string_view label) const;
  const std::string& text() const { return glob_; }

 private:
  explicit WindowPattern(std::string glob) : glob_(std::move(glob)) {}
  std::string glob_;
};

// One operation of one facility that pages in the matching windows may call.
struct Grant {
  std::string facility;
  std::string operation;
  WindowPattern windows;
};

// Decides every facility call of a page before anything runs. The program's own commands
// need no grant; only facility operations are checked here.
class PermissionAuthority {
 public:
  void add(Grant grant) { grants_.push_back(std::move(grant)); }
  const std::vector<Grant>& grants() const { return grants_; }

  // nullopt when the call may run, else the refusal text.
  std::optional<std::string> check(std::string_view facility, std::string_view operation,
                                   std::string_view window_label) const;

 private:
  std::vector<Grant> grants_;
};

}  // namespace vantori::framework
