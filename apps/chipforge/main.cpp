// chipforge: the in-circuit programmer's command line. For now it lists the parts it carries.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/resources/module.h"
#include "platform/resources/records.h"

namespace {

// Display name as the part list shows it: the text before the first blank.
std::string ShownName(const std::string& name) { return name.substr(0, name.find(' ')); }

int ListParts() {
  auto module = platform::res::Module::Own();
  if (!module) {
    std::cerr << "chipforge: " << module.Message() << "\n";
    return 1;
  }
  auto records = platform::res::ReadPartRecords(*module);
  if (!records) {
    std::cerr << "chipforge: " << records.Message() << "\n";
    return 1;
  }
  std::printf("%-10s %-11s %-10s %s\n", "Part", "Device type", "Flash", "Option bits");
  for (const auto& [id, record] : *records) {
    auto name = record.Text(0);
    if (!name) continue;  // a record without a name is not offered
    std::string bits;
    for (uint16_t key = 256; key <= 267; ++key) {
      auto bit = record.Text(key);
      if (!bit) continue;
      // field reference "byte|mask", then "|NAME|..."
      size_t first = bit->find('|');
      size_t second = first == std::string::npos ? first : bit->find('|', first + 1);
      size_t third = second == std::string::npos ? second : bit->find('|', second + 1);
      if (third == std::string::npos) continue;
      if (!bits.empty()) bits += ' ';
      bits += bit->substr(second + 1, third - second - 1);
    }
    std::printf("%-10s 0x%06X    0x%-8X %s\n", ShownName(*name).c_str(), record.Number(162),
                record.Number(1), bits.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Talbrex 8051 in-circuit programmer"};
  app.require_subcommand(1);
  auto* parts = app.add_subcommand("parts", "List the parts this programmer knows");
  CLI11_PARSE(app, argc, argv);
  if (parts->parsed()) return ListParts();
  return 0;
}
