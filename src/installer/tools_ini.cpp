#include "installer/tools_ini.h"

#include "installer/installation.h"
#include "installer/texts.h"
#include "platform/resources/utf.h"
#include "platform/winfs/winfs.h"

namespace installer {

namespace {

enum class Encoding { kBytes, kUtf8Mark, kUtf16 };

struct Line {
  std::string text;
  // "\r\n" or "\n" (with any carriage returns before it); the last line may also have none,
  // or carriage returns without a line feed
  std::string end;
};

struct Document {
  Encoding encoding = Encoding::kBytes;
  std::vector<Line> lines;
  std::string usualEnd = "\r\n";  // the file's first line end; Windows' when it has none
};

// UTF-16 text as UTF-8, where an unpaired surrogate is kept as the three bytes of its code
// point (as WTF-8 does): the file's text comes back unit for unit, whatever it holds.
std::string WideToText(std::u16string_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The way back; nullopt for bytes that are no such text (the script's own text in another
// 8-bit encoding).
std::optional<std::u16string> TextToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t c = 0;
    size_t n = 0;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      n = 4;
    } else {
      return std::nullopt;
    }
    if (i + n > s.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return std::nullopt;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

std::optional<Document> Decode(std::span<const uint8_t> in) {
  Document doc;
  std::string text;
  if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xFE) {
    auto wide = platform::res::DecodeUtf16Le(in.subspan(2));
    if (!wide) return std::nullopt;
    text = WideToText(*wide);
    doc.encoding = Encoding::kUtf16;
  } else if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) {
    text.assign(in.begin() + 3, in.end());
    doc.encoding = Encoding::kUtf8Mark;
  } else {
    text.assign(in.begin(), in.end());
  }
  // A line's end is its run of carriage returns and the line feed after them (at the end of
  // the file: the carriage returns alone). No line's text ends in a carriage return, so a line
  // feed written after a line can never join one into a new CR LF.
  bool sawEnd = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string::npos ? text.size() : nl;
    size_t cut = stop;
    while (cut > pos && text[cut - 1] == '\r') --cut;
    Line line;
    line.text = text.substr(pos, cut - pos);
    line.end = text.substr(cut, stop - cut) + (nl == std::string::npos ? "" : "\n");
    if (nl != std::string::npos && !sawEnd) {
      doc.usualEnd = line.end.ends_with("\r\n") ? "\r\n" : "\n";
      sawEnd = true;
    }
    pos = nl == std::string::npos ? text.size() : nl + 1;
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

// nullopt when the text cannot be stored in the file's encoding (8-bit script text in a
// UTF-16 file).
std::optional<std::vector<uint8_t>> Encode(const Document& doc) {
  std::string text;
  if (doc.encoding == Encoding::kUtf8Mark) text = "\xEF\xBB\xBF";
  for (const Line& l : doc.lines) text += l.text + l.end;
  if (doc.encoding != Encoding::kUtf16) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return std::vector<uint8_t>(p, p + text.size());
  }
  std::vector<uint8_t> out;
  out.push_back(0xFF);
  out.push_back(0xFE);
  auto wide = TextToWide(text);
  if (!wide) return std::nullopt;
  platform::res::AppendUtf16Le(out, *wide);
  return out;
}

ToolsIniEdit& Finish(ToolsIniEdit& edit, const Document& doc) {
  auto bytes = Encode(doc);
  if (!bytes) {  // stays kToolsIniFailed, nothing written
    edit.problem = "the driver's text cannot be written in the file's UTF-16";
    return edit;
  }
  edit.result = kToolsIniDone;
  edit.changed = true;
  edit.out = std::move(*bytes);
  return edit;
}

}  // namespace

std::optional<DriverLine> DriverLineOf(const Entry& entry, int generation, std::string* why) {
  auto prefix = entry.Text(1);
  auto flag = entry.Number(2);
  auto value = entry.Text(4);
  auto refuse = [&](const char* text) -> std::optional<DriverLine> {
    if (why) *why = text;
    return std::nullopt;
  };
  if (!prefix || !flag || !value) return refuse("a [TOOL] line needs a key prefix, a flag, a number and the driver's text");
  // A name the file's own syntax would misread writes a line that no reader finds again.
  auto unusable = [](std::string_view name, std::string_view forbidden) {
    return Trim(name).empty() || name.find_first_of(forbidden) != std::string_view::npos;
  };
  if (unusable(entry.key, "[]\r\n")) return refuse("the TOOLS.INI section name is empty or not a name");
  if (unusable(*prefix, "[]=\" \t\r\n")) return refuse("the TOOLS.INI key prefix is empty or not a name");
  if (Trim(*value).empty()) return refuse("the driver's text is empty");
  DriverLine d;
  d.header = "[" + Upper(entry.key) + "]";
  d.prefix = Upper(*prefix);
  d.value = *value;
  if (*flag == 1) {
    const Generation* g = FindGeneration(generation);
    if (!g) return std::nullopt;
    d.value = g->versionPrefix + d.value;
  }
  std::string_view cut(d.value);
  cut = cut.substr(0, cut.find('('));
  d.compare = Upper(Trim(cut));
  return d;
}

ToolsIniEdit EditToolsIniBytes(std::span<const uint8_t> in, const DriverLine& driver,
                               ToolsIniMode mode) {
  ToolsIniEdit edit;
  auto doc = Decode(in);
  if (!doc) {
    edit.problem = "not readable as UTF-16 text";
    return edit;
  }
  std::vector<Line>& lines = doc->lines;

  size_t header = 0;
  while (header < lines.size() && Upper(Trim(lines[header].text)) != driver.header) ++header;
  if (header == lines.size()) {
    edit.problem = "has no " + driver.header + " section for the driver";
    return edit;
  }

  size_t insertAt = header + 1;
  int j = 0;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    std::string_view line = Trim(lines[i].text);
    if (!line.empty() && line.front() == '[') break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string upper = Upper(line);
    if (upper.compare(0, driver.prefix.size(), driver.prefix) != 0) continue;
    if (Upper(Trim(line.substr(0, eq))) == driver.prefix + std::to_string(j)) {
      insertAt = i + 1;
      ++j;
    }
    size_t paren = line.find('(', eq);
    if (paren != std::string_view::npos &&
        Upper(Trim(line.substr(eq + 1, paren - eq - 1))) == driver.compare) {
      if (mode == ToolsIniMode::kAdd) {
        edit.result = kToolsIniPresent;
        return edit;
      }
      // A last line without a full line end hands what it has to the line before, as the
      // file was before that line was added.
      if (i + 1 == lines.size() && i > 0 && lines[i].end.find('\n') == std::string::npos) {
        lines[i - 1].end = lines[i].end;
      }
      lines.erase(lines.begin() + static_cast<long>(i));
      return Finish(edit, *doc);
    }
    if (j >= kMaxDrivers) {
      edit.result = kToolsIniFull;
      return edit;
    }
  }

  if (mode == ToolsIniMode::kRemove) {
    edit.result = kToolsIniDone;
    return edit;
  }
  Line added{driver.prefix + std::to_string(j) + "=" + driver.value, {}};
  Line& before = lines[insertAt - 1];
  added.end = before.end;
  if (before.end.find('\n') == std::string::npos) {
    // The new line becomes the last one and takes over how the file ended.
    before.end = doc->usualEnd;
  }
  lines.insert(lines.begin() + static_cast<long>(insertAt), std::move(added));
  return Finish(edit, *doc);
}

std::string ToolsIniBackup(const std::string& root) {
  return platform::winfs::Resolve(root + "\\Tools.ini").string() + ".bak";
}

ToolsIniEntryState FindToolsIniEntry(const std::string& root, const Entry& entry, int generation,
                                     std::string* problem) {
  auto driver = DriverLineOf(entry, generation);
  if (root.empty() || !driver) {
    if (problem) *problem = "the install script's [TOOL] line cannot be read";
    return ToolsIniEntryState::kUnreadable;
  }
  platform::winfs::ReadOutcome read = platform::winfs::ReadFile(root + "\\Tools.ini");
  if (!read.status.Ok()) {
    if (problem) *problem = read.status.text;
    return ToolsIniEntryState::kUnreadable;
  }
  ToolsIniEdit edit = EditToolsIniBytes(read.bytes, *driver, ToolsIniMode::kAdd);
  if (edit.result == kToolsIniPresent) return ToolsIniEntryState::kListed;
  if (edit.result == kToolsIniFailed) {
    if (problem) *problem = "TOOLS.INI " + edit.problem;
    return edit.problem.starts_with("has no") ? ToolsIniEntryState::kNoSection
                                              : ToolsIniEntryState::kUnreadable;
  }
  return ToolsIniEntryState::kNotListed;
}

int EditToolsIni(const std::string& root, const Entry& entry, int generation, ToolsIniMode mode,
                 platform::Ui& ui) {
  using namespace platform::winfs;
  if (root.empty()) return kToolsIniBadEntry;
  auto driver = DriverLineOf(entry, generation);
  if (!driver) return kToolsIniBadEntry;
  const std::string file = root + "\\Tools.ini";
  ReadOutcome read = ReadFile(file);
  if (read.status.Ok() && IsReadOnly(file)) {
    // The file is opened for writing as well as reading, which a read-only file refuses.
    read.status = {EACCES, Resolve(file).string() + ": Permission denied"};
  }
  if (!read.status.Ok()) {
    ui.Message(read.status.text, text::kCaption, platform::Icon::kWarning);
    return kToolsIniFailed;
  }
  ToolsIniEdit edit = EditToolsIniBytes(read.bytes, *driver, mode);
  if (edit.result == kToolsIniFailed && !edit.problem.empty()) {
    ui.Message(Resolve(file).string() + " " + edit.problem, text::kCaption, platform::Icon::kWarning);
  }
  const std::string backup = ToolsIniBackup(root);
  // What runs killed half way left beside the file and its copy.
  const std::span<const uint8_t> known[] = {read.bytes, edit.out};
  RemoveTemporaries(file, known);
  RemoveTemporaries(backup, known);
  if (edit.result != kToolsIniDone || !edit.changed) return edit.result;

  if (FsStatus s = WriteNewFile(backup, read.bytes); !s.Ok()) {
    ui.Message(s.text, text::kCaption, platform::Icon::kWarning);
    return kToolsIniFailed;
  }
  if (FsStatus s = ReplaceFile(file, edit.out); !s.Ok()) {
    ui.Message(s.text, text::kCaption, platform::Icon::kWarning);
    return kToolsIniFailed;
  }
  if (mode == ToolsIniMode::kRemove) {
    // Back to the first original: the copy has nothing left to keep.
    ReadOutcome bak = ReadFile(backup);
    if (bak.status.Ok() && bak.bytes == edit.out) (void)DeleteFile(backup);
  }
  return kToolsIniDone;
}

}  // namespace installer
