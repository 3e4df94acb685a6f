/*
 * Provides the text and scripted forms of the Ui questions and chooses which Ui answers them.
 * TerminalUi writes to stderr and reads lines from stdin, and it falls back to No or cancel when
 * either is not a terminal. ScriptedUi logs every call and replays queued answers. CurrentUi
 * prefers a Ui installed with SetCurrentUi, then the native Ui when it has an owner or the process
 * is windowed, and last a shared TerminalUi.
 */
#include "platform/ui/ui.h"

#include "platform/ui/native.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace platform {

TerminalUi::TerminalUi(Preset preset) : preset_(preset) {}

TerminalUi::Preset TerminalUi::PresetFromEnvironment() {
  // Only the exact lowercase words count; "YES" or any other value leaves the question to the
  // terminal.
  const char* v = std::getenv("HARBRIN_ANSWER");
  if (v == nullptr) return Preset::kNone;
  if (std::strcmp(v, "yes") == 0 || std::strcmp(v, "y") == 0) return Preset::kYes;
  if (std::strcmp(v, "no") == 0 || std::strcmp(v, "n") == 0) return Preset::kNo;
  return Preset::kNone;
}

void TerminalUi::Message(const std::string& text, const std::string& caption, Icon) {
  if (caption.empty()) {
    std::fprintf(stderr, "%s\n", text.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
}

bool TerminalUi::Ask(const std::string& text, const std::string& caption, Icon icon) {
  if (preset_ == Preset::kYes) return true;
  if (preset_ == Preset::kNo) return false;
  // The question goes to stderr and the answer comes from stdin, so both must be terminals.
  if (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0) {
    // Nobody to ask: the safe answer, since questions guard destructive steps.
    Message(text + " -> No (no terminal; answer with --yes or HARBRIN_ANSWER=yes)", caption, icon);
    return false;
  }
  for (;;) {
    std::fprintf(stderr, "%s%s%s [y/N] ", caption.c_str(), caption.empty() ? "" : ": ",
                 text.c_str());
    std::fflush(stderr);
    std::string line;
    // End of input counts as No; an answer not listed repeats the question.
    if (!std::getline(std::cin, line)) return false;
    if (line == "y" || line == "Y" || line == "yes" || line == "Yes") return true;
    if (line.empty() || line == "n" || line == "N" || line == "no" || line == "No") return false;
  }
}

bool TerminalUi::Checklist(const std::string& caption, const std::string& group, const Picture& picture,
                           std::vector<CheckItem> items, const CheckClick& click) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0) {
    Message("cancelled (no terminal to show it on)", caption, Icon::kNone);
    return false;
  }
  for (;;) {
    std::fprintf(stderr, "%s\n", caption.c_str());
    if (picture.resourceId != 0 && !picture.text.empty()) std::fprintf(stderr, "  [%s]\n", picture.text.c_str());
    std::fprintf(stderr, "  %s\n", group.c_str());
    for (size_t i = 0; i < items.size(); ++i) {
      // Hidden items keep their numbers, so the list may show 1 and then 3.
      if (!items[i].visible) continue;
      std::string label = items[i].label;
      // Only the first '&' is removed, so "&Erase" shows as "Erase".
      if (const size_t amp = label.find('&'); amp != std::string::npos) label.erase(amp, 1);
      std::fprintf(stderr, "  %zu [%c] %s\n", i + 1, items[i].checked ? 'x' : ' ', label.c_str());
    }
    std::fprintf(stderr, "Toggle a box by its number, Enter for OK, c to cancel: ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line) || line == "c" || line == "C") return false;
    if (line.empty()) return true;
    char* end = nullptr;
    const unsigned long n = std::strtoul(line.c_str(), &end, 10);
    // Non-numbers, zero, numbers out of range and hidden items all just redraw the list.
    if (end == line.c_str() || *end != '\0' || n == 0 || n > items.size() || !items[n - 1].visible)
      continue;
    // The callback returns the whole new list, so one toggle may change other boxes too.
    items = click(n - 1, !items[n - 1].checked);
  }
}

void ScriptedUi::Message(const std::string& text, const std::string& caption, Icon icon) {
  log_.push_back({text, caption, icon, false});
}

bool ScriptedUi::Ask(const std::string& text, const std::string& caption, Icon icon) {
  log_.push_back({text, caption, icon, true});
  // Once the queue is empty every question is answered No.
  if (answers_.empty()) return false;
  bool a = answers_.front();
  answers_.pop_front();
  return a;
}

namespace {
Ui* gInstalled = nullptr;
}

Ui& CurrentUi() {
  if (gInstalled != nullptr) return *gInstalled;
  if (Ui* native = NativeUi(); native != nullptr && (NativeUiOwner() != nullptr || IsWindowedProcess()))
    return *native;
  // Built on first use and kept for the rest of the process.
  static TerminalUi terminal;
  return terminal;
}

// Only the pointer is kept, so the Ui must outlive its installation; null brings back the
// fallbacks.
void SetCurrentUi(Ui* ui) { gInstalled = ui; }

}  // namespace platform
