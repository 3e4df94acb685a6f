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
  // "\r\n" or "\n"; the last line may also have "" (none) or "\r" (a lone carriage return)
  std::string end;
};

struct Document {
  Encoding encoding = Encoding::kBytes;
  std::vector<Line> lines;
  std::string usualEnd = "\r\n";  // the file's first line end; Windows' when it has none
};

std::optional<Document> Decode(std::span<const uint8_t> in) {
  Document doc;
  std::string text;
  if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xFE) {
    auto wide = platform::res::DecodeUtf16Le(in.subspan(2));
    if (!wide) return std::nullopt;
    text = platform::res::Utf16ToUtf8(*wide);
    doc.encoding = Encoding::kUtf16;
  } else if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) {
    text.assign(in.begin() + 3, in.end());
    doc.encoding = Encoding::kUtf8Mark;
  } else {
    text.assign(in.begin(), in.end());
  }
  bool sawEnd = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = text.substr(pos);
      pos = text.size();
      // A carriage return that lost its line feed at the end of the file is kept as it is.
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.end = "\r";
      }
    } else {
      bool cr = nl > pos && text[nl - 1] == '\r';
      line.text = text.substr(pos, nl - pos - (cr ? 1 : 0));
      line.end = cr ? "\r\n" : "\n";
      if (!sawEnd) doc.usualEnd = line.end;
      sawEnd = true;
      pos = nl + 1;
    }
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
  auto wide = platform::res::Utf8ToUtf16(text);
  if (!wide) return std::nullopt;
  platform::res::AppendUtf16Le(out, *wide);
  return out;
}

ToolsIniEdit& Finish(ToolsIniEdit& edit, const Document& doc) {
  auto bytes = Encode(doc);
  if (!bytes) return edit;  // stays kToolsIniFailed, nothing written
  edit.result = kToolsIniDone;
  edit.changed = true;
  edit.out = std::move(*bytes);
  return edit;
}

}  // namespace

std::optional<DriverLine> DriverLineOf(const Entry& entry, int generation) {
  auto prefix = entry.Text(1);
  auto flag = entry.Number(2);
  auto value = entry.Text(4);
  if (!prefix || !flag || !value || prefix->empty()) return std::nullopt;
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
  if (!doc) return edit;
  std::vector<Line>& lines = doc->lines;

  size_t header = 0;
  while (header < lines.size() && Upper(Trim(lines[header].text)) != driver.header) ++header;
  if (header == lines.size()) return edit;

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
  if (edit.result != kToolsIniDone || !edit.changed) return edit.result;

  const std::string backup = ToolsIniBackup(root);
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
