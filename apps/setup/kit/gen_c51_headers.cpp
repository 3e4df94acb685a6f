// Writes the C51 header files of the install kit: one per device family, with the SFR and
// bit addresses of the core and of every register the family's peripheral views show, so
// that programs use the same names the debugger shows. Usage: gen_c51_headers OUTDIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mcs51dis/mcs51dis.h"
#include "periph/catalogue.h"

namespace {

// The header of each family group, named after the device keys it serves.
struct FamilyHeader {
  int group;
  const char* file;
  const char* devices;
};

constexpr FamilyHeader kHeaders[] = {
    {1, "T5D00x.h", "T5D004-T5D00D, T88D007"},
    {2, "T5D01x.h", "T5D010-T5D01F"},
    {3, "T5D02x.h", "T5D020-T5D02F"},
    {4, "T5D03x.h", "T5D030, T5D031"},
    {5, "T5D051.h", "T5D051"},
    {6, "T5D80x.h", "T5D800-T5D803, T5DA14, T5DA1A, T5DA1C, T5DA1E"},
    {7, "T5DA01.h", "T5DA01"},
    {8, "T5F410.h", "T5F410"},
    {9, "T5F60x.h", "T5F601-T5F604"},
    {10, "T5FC0x.h", "T5FC01-T5FC04"},
};

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string Guard(const std::string& file) {
  std::string g = "TALBREX_";
  for (char c : file) g += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return g;
}

struct Sfr {
  std::string name;
  unsigned address;
  unsigned page;  // 0: the register the core sees without a page selected
  bool paged;
};

std::string Header(const FamilyHeader& h) {
  std::vector<Sfr> sfrs;
  std::vector<std::pair<std::string, unsigned>> indices;
  std::set<std::string> names;
  std::vector<std::string> notes;
  auto add = [&](const std::string& name, unsigned address, unsigned page, bool paged) {
    if (!names.insert(name).second) {
      for (const Sfr& s : sfrs)
        if (s.name == name && (s.address != address || s.page != page))
          notes.push_back(name + " is also " + Hex(address) + (paged ? " page " + std::to_string(page) : "") +
                          " in another view; the first is declared");
      return;
    }
    sfrs.push_back({name, address, page, paged});
  };
  for (const mcs51dis::SfrName& s : mcs51dis::ClassicSfrs()) add(s.name, s.address, 0, false);
  add("SFRPI", periph::kSfrpi, 0, false);
  const periph::MenuTable* table = periph::MenuTableForGroup(h.group, false);
  for (const periph::MenuItem& item : table->items) {
    const periph::Dialog* d = periph::FindDialog(item.dialogId);
    if (!d) continue;
    for (const periph::Field& f : d->fields) {
      const std::string name(f.name);
      const bool paged = f.access == periph::Access::kPaged;
      const unsigned page = paged ? f.page : 0;
      if (f.access == periph::Access::kIndirect) {
        if (names.insert(name + "_INDEX").second) indices.emplace_back(name, f.address);
        continue;
      }
      if (f.Wide()) {
        add(name + "H", f.address, page, paged);
        add(name + "L", f.lowAddress, page, paged);
      } else {
        add(name, f.address, page, paged);
      }
    }
  }

  std::string out;
  out += "/* " + std::string(h.file) + ": SFR and bit addresses of the Talbrex " + h.devices +
         " (family group " + std::to_string(h.group) + ").\n"
         "   Generated from the peripheral catalogue at build time; do not edit.\n"
         "   Registers marked \"page n\" share their address with others: write n to SFRPI\n"
         "   (bits 3-0) before using them and 0 afterwards. The _INDEX values are auxiliary\n"
         "   registers, read and written through the ISP unit (IFADRL selects, IFD holds). */\n";
  const std::string guard = Guard(h.file);
  out += "#ifndef " + guard + "\n#define " + guard + "\n\n";
  out += "#if defined(SDCC) || defined(__SDCC)\n"
         "#define TALBREX_SFR(name, address) __sfr __at(address) name\n"
         "#define TALBREX_SBIT(name, address) __sbit __at(address) name\n"
         "#else\n"
         "#define TALBREX_SFR(name, address) sfr name = address\n"
         "#define TALBREX_SBIT(name, address) sbit name = address\n"
         "#endif\n\n/* Byte registers */\n";
  for (const Sfr& s : sfrs) {
    out += "TALBREX_SFR(" + s.name + ", " + Hex(s.address) + ");";
    if (s.paged) out += " /* page " + std::to_string(s.page) + " */";
    out += "\n";
  }
  out += "\n/* Bit registers */\n";
  std::set<std::string> bitNames;
  for (const mcs51dis::SfrName& s : mcs51dis::ClassicSfrs()) {
    for (unsigned b = 0; b < 8; ++b) {
      if (s.bits[b] && !names.count(s.bits[b]) && bitNames.insert(s.bits[b]).second) {
        out += "TALBREX_SBIT(" + std::string(s.bits[b]) + ", " + Hex(s.address + b) + ");\n";
      }
    }
  }
  // Every bit of a bit-addressable register (address divisible by 8) as NAME_n.
  for (const Sfr& s : sfrs) {
    if (s.address % 8 != 0 || s.paged) continue;
    for (unsigned b = 0; b < 8; ++b) {
      std::string name = s.name + "_" + std::to_string(b);
      if (names.count(name) || !bitNames.insert(name).second) continue;
      out += "TALBREX_SBIT(" + name + ", " + Hex(s.address + b) + ");\n";
    }
  }
  if (!indices.empty()) {
    out += "\n/* Auxiliary registers (indices) */\n";
    for (const auto& [name, index] : indices) out += "#define " + name + "_INDEX " + Hex(index) + "\n";
  }
  for (const std::string& n : notes) out += "/* " + n + " */\n";
  out += "\n#endif /* " + guard + " */\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_c51_headers OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (const FamilyHeader& h : kHeaders) {
    if (!periph::MenuTableForGroup(h.group, false)) {
      std::fprintf(stderr, "gen_c51_headers: no menu table for group %d\n", h.group);
      return 1;
    }
    const std::filesystem::path file = dir / h.file;
    const std::filesystem::path temp = dir / (std::string(h.file) + ".tmp");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << Header(h);
      if (!out.flush()) {
        std::fprintf(stderr, "gen_c51_headers: cannot write %s\n", temp.c_str());
        return 1;
      }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
      std::fprintf(stderr, "gen_c51_headers: %s: %s\n", file.c_str(), ec.message().c_str());
      return 1;
    }
  }
  return 0;
}
