// Breakpoints from the editor: source lines, functions and instruction addresses. All of them
// are the chip's hardware execution breakpoints (four), so each kind's request replaces only
// its own and a breakpoint past the fourth answers unverified with the reason.
#include <filesystem>

#include "dap_server.h"

namespace hdb::dap {
namespace {

// Always at least four hex digits of the low 16 bits, e.g. 0x12345 gives "0x2345".
std::string HexText(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", value & 0xFFFF);
  return buf;
}

}  // namespace

Json Server::BreakpointAt(int number, uint32_t address) {
  Json b = {{"id", number}, {"verified", true}, {"instructionReference", HexText(address)}};
  if (engine_->HaveSymbols()) {
    if (auto line = engine_->Symbols().LineAt(address)) {
      b["source"] = SourceOf(line->file);
      b["line"] = static_cast<int64_t>(line->line) - 1 + linesStartAt_;
    }
  }
  return b;
}

Json Server::PlaceBreakpoints(std::vector<int>* kept,
                              const std::vector<std::pair<std::optional<uint32_t>, std::string>>& want) {
  // This kind's previous breakpoints are deleted first, so the request's list replaces them; the
  // other kinds' stay and share the hardware's four.
  for (int number : *kept) engine_->DeleteBreakpoint(number);
  kept->clear();
  Json answer = Json::array();
  // One answer entry per wanted breakpoint, in request order, whether it was placed or not.
  for (const auto& [address, why] : want) {
    if (!address) {
      answer.push_back({{"verified", false}, {"message", why}, {"reason", "failed"}});
      continue;
    }
    debugger::Breakpoint* added = nullptr;
    // A failing status and a missing breakpoint both count as refused; a fixed text stands in when
    // the status carries no message.
    if (debugger::Status s = engine_->AddBreakpoint(*address, &added); !s || added == nullptr) {
      // Past the hardware's four: the editor shows it greyed, with the reason.
      answer.push_back({{"verified", false},
                        {"message", s.message.empty() ? "the driver refused the breakpoint" : s.message},
                        {"reason", "failed"},
                        {"instructionReference", HexText(*address)}});
      continue;
    }
    // Only breakpoints actually placed are kept, so the next request deletes just those.
    kept->push_back(added->number);
    answer.push_back(BreakpointAt(added->number, *address));
  }
  return answer;
}

void Server::SetBreakpoints(const Incoming& r) {
  const Json& source = r.arguments.at("source");
  // "path" is preferred, then "name"; the file name alone is looked up in the debug info, while
  // the full path keys the kept list.
  const std::string path = source.value("path", source.value("name", ""));
  const std::string file = std::filesystem::path(path).filename().string();
  std::vector<std::pair<std::optional<uint32_t>, std::string>> want;
  std::vector<int64_t> lines;
  // Lines come from the "breakpoints" entries, or from the older plain "lines" array when there
  // are none.
  if (const auto it = r.arguments.find("breakpoints"); it != r.arguments.end()) {
    for (const Json& b : *it) lines.push_back(b.at("line").get<int64_t>());
  } else if (const auto old = r.arguments.find("lines"); old != r.arguments.end()) {
    for (const Json& l : *old) lines.push_back(l.get<int64_t>());
  }
  for (int64_t line : lines) {
    const int64_t ours = line - linesStartAt_ + 1;
    std::string error;
    std::optional<uint32_t> at;
    // Lines below 1 or above 0xFFFFFFF are refused before any lookup.
    if (ours < 1 || ours > 0xFFFFFFF) {
      error = "no line " + std::to_string(line);
    } else if (!engine_->HaveSymbols()) {
      error = "no debug information: build the program with sdcc --debug";
    } else {
      // Looks up text such as "main.c:12"; on failure `error` receives the reason and `at` stays
      // empty.
      at = engine_->CodeLocation(file + ":" + std::to_string(ours), &error);
    }
    want.emplace_back(at, error);
  }
  // A file seen for the first time gets an empty kept list here.
  Json answer = PlaceBreakpoints(&sourceBreakpoints_[path], want);
  Reply(r, {{"breakpoints", std::move(answer)}});
}

void Server::SetFunctionBreakpoints(const Incoming& r) {
  std::vector<std::pair<std::optional<uint32_t>, std::string>> want;
  for (const Json& b : r.arguments.at("breakpoints")) {
    const std::string name = b.at("name").get<std::string>();
    std::string error;
    const auto at = engine_->CodeLocation(name, &error);
    want.emplace_back(at, error);
  }
  Reply(r, {{"breakpoints", PlaceBreakpoints(&functionBreakpoints_, want)}});
}

void Server::SetInstructionBreakpoints(const Incoming& r) {
  std::vector<std::pair<std::optional<uint32_t>, std::string>> want;
  for (const Json& b : r.arguments.at("breakpoints")) {
    const std::string reference = b.at("instructionReference").get<std::string>();
    // The offset defaults to 0 and may be negative; the sum must land within 0..0xFFFF or the
    // breakpoint answers unverified.
    const int64_t offset = b.value("offset", int64_t{0});
    std::string error;
    auto at = engine_->CodeLocation(reference, &error);
    if (at) {
      const int64_t address = static_cast<int64_t>(*at) + offset;
      if (address < 0 || address > 0xFFFF) {
        at.reset();
        error = "the address lies outside code memory";
      } else {
        at = static_cast<uint32_t>(address);
      }
    }
    want.emplace_back(at, error);
  }
  Reply(r, {{"breakpoints", PlaceBreakpoints(&instructionBreakpoints_, want)}});
}

}  // namespace hdb::dap
