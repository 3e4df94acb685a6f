#pragma once
// Long operations report what they do as events, so the window can draw a bar, the command
// line a bar or percentages, --json one object per event, and tests a plain record.
#include <string>

namespace programmer {

enum class ProgressKind {
  kStarted,   // an operation begins; `text` names it
  kProgress,  // `percent` 0..100
  kStatus,    // a status line for the user ("Detect if ICE adapter is exist...")
  kFinished,  // the bar is removed; the operation's outcome follows separately
  kFailed,    // the operation ended early; `text` says why
};

struct ProgressEvent {
  ProgressKind kind = ProgressKind::kProgress;
  int percent = 0;
  std::string text;
};

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void OnProgress(const ProgressEvent& event) = 0;
};

// For callers that have nobody to show progress to.
class NullProgress : public ProgressObserver {
 public:
  void OnProgress(const ProgressEvent&) override {}
};

}  // namespace programmer
