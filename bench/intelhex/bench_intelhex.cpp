// The Intel HEX reader on about 1 MiB of text (16-byte records over 384 KiB, with extended
// linear address records): MiB per second, and with --callgrind the host instructions per
// character inside ConvertIntelHex, the difference of a 1 MiB and a 2 MiB reading. Prints
// figures; never fails a test run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "intelhex/intel_hex.h"

namespace {

// Each image byte comes from bits 16 to 23 of a linear congruential state seeded with 12345, so
// every run and every child process formats the same image and the same text.
std::string Text(size_t imageBytes) {
  std::vector<uint8_t> image(imageBytes);
  uint32_t x = 12345;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return intelhex::FormatIntelHex(image);
}

// Each 16-byte record carries 32 hex digits plus its framing, so the text is near 2.7 times the
// image; 384 KiB gives the "about 1 MiB" and an `--inner` argument of N scales it N times.
constexpr size_t kImage = 384 * 1024;  // about 1 MiB of text

struct Count {
  unsigned long long host = 0;
  unsigned long long chars = 0;
};

// Runs this same binary under callgrind in `--inner` mode, counting only inside ConvertIntelHex,
// and takes the character count from the child's stdout and the instruction total from the output
// file; any failure leaves zeros.
Count Measure(const std::string& self, unsigned mebibytes) {
  Count count;
  // mkstemp only reserves a unique name, so the descriptor is closed at once and callgrind writes
  // the file by path.
  char out[] = "/tmp/bench-intelhex-callgrind-XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return count;
  close(fd);
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + std::string(out) +
                              " '--toggle-collect=intelhex::ConvertIntelHex(*' '" + self + "' --inner " +
                              std::to_string(mebibytes) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return count;
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "characters %llu", &count.chars);
  pclose(pipe);
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) {
    // The number after the first space is taken, and a later matching line overwrites an earlier
    // one.
    if (l.rfind("summary: ", 0) == 0 || l.rfind("totals: ", 0) == 0)
      count.host = std::strtoull(l.c_str() + l.find(' ') + 1, nullptr, 10);
  }
  std::remove(out);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The child's side: it prints "characters N" for the parent's sscanf to pick up.
  if (mode == "--inner" && argc > 2) {
    const std::string text = Text(kImage * std::strtoul(argv[2], nullptr, 10));
    const intelhex::HexConversion c = intelhex::ConvertIntelHex(text);
    std::printf("characters %zu\nbytes %zu\n", text.size(), c.image.size());
    return 0;
  }
  if (mode == "--callgrind") {
    // The difference cancels the fixed start-up cost: for example 30 M against 12 M host
    // instructions over 2.1 M against 1.05 M characters gives 18 M / 1.05 M, about 17.1 per
    // character.
    const Count a = Measure(argv[0], 1), b = Measure(argv[0], 2);
    // Zero or non-increasing counts mean callgrind did not run or did not collect, and the program
    // still exits 0.
    if (a.host == 0 || b.host <= a.host || b.chars <= a.chars) {
      std::printf("could not be measured (is valgrind installed?)\n");
      return 0;
    }
    std::printf("host instructions per character (callgrind, inside ConvertIntelHex): %.1f\n",
                double(b.host - a.host) / double(b.chars - a.chars));
    return 0;
  }
  const std::string text = Text(kImage);
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 20;
  size_t bytes = 0;
  // Summing the image sizes keeps each conversion's result in use; dividing by kRounds prints one
  // image's size.
  for (int i = 0; i < kRounds; ++i) bytes += intelhex::ConvertIntelHex(text).image.size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu characters, %zu bytes of image: %.1f MiB of HEX text per second\n", text.size(),
              bytes / kRounds, kRounds * double(text.size()) / seconds / (1 << 20));
  return 0;
}
