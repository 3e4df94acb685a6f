/*
 * Serves the texts shown to people under one mutex. A table installed with SetLanguageTable wins.
 * Otherwise the module's own table for the current language index is used; it is loaded on first
 * use and dropped whenever the index changes.
 */
#include "programmer/texts.h"

#include <mutex>

#include "platform/resources/module.h"
#include "platform/resources/records.h"

namespace programmer {
namespace {

// The firmware update's worker asks for texts while the interface thread may too.
std::mutex gMutex;
std::optional<std::map<uint16_t, std::string>> gInstalled;
std::optional<std::map<uint16_t, std::string>> gOwn;
int gLanguage = 0;

// Must be called with gMutex held. The empty map is put in place first, so a missing module,
// resource or record caches an empty table: Text then returns empty for every id until the
// language changes.
const std::map<uint16_t, std::string>& OwnTable() {
  if (!gOwn) {
    gOwn.emplace();
    auto module = platform::res::Module::Own();
    if (module) {
      auto bytes = module->Find(platform::res::kTypeDynamic, kLanguageTable + static_cast<uint32_t>(gLanguage));
      if (bytes) {
        auto record = platform::res::Record::Parse(*bytes);
        if (record) gOwn = record->Texts();
      }
    }
  }
  return *gOwn;
}

}  // namespace

std::string Text(uint16_t id) {
  std::lock_guard lock(gMutex);
  const auto& table = gInstalled ? *gInstalled : OwnTable();
  auto it = table.find(id);
  return it == table.end() ? std::string{} : it->second;
}

void SetLanguageTable(std::optional<std::map<uint16_t, std::string>> table) {
  std::lock_guard lock(gMutex);
  gInstalled = std::move(table);
}

void SetLanguageIndex(int index) {
  std::lock_guard lock(gMutex);
  const int wanted = index >= 0 && index < kLanguageCount ? index : 0;
  if (wanted != gLanguage) gOwn.reset();
  gLanguage = wanted;
}

int LanguageIndex() {
  std::lock_guard lock(gMutex);
  return gLanguage;
}

// Only the first two letters are checked, so "zh_CN" and "zh_TW" both give 1.
int LanguageIndexForLocale(std::string_view locale) {
  return locale.size() >= 2 && locale[0] == 'z' && locale[1] == 'h' ? 1 : 0;
}

// Without a "|", find returns npos and the whole text is the label; "Open|Opens a file" gives
// "Open" here and "Opens a file" from TextToolTip.
std::string_view TextLabel(std::string_view text) { return text.substr(0, text.find('|')); }

std::string_view TextToolTip(std::string_view text) {
  auto bar = text.find('|');
  return bar == std::string_view::npos ? std::string_view{} : text.substr(bar + 1);
}

}  // namespace programmer
