/*
 * Finds the IDE generation by checking kGenerations in order for a program file below the root.
 * Generation codes map back to their entries.
 */
#include "installer/installation.h"

#include "platform/winfs/winfs.h"

namespace installer {

int DetectGeneration(std::string_view root) {
  if (root.empty()) return 0;
  for (const Generation& g : kGenerations) {
    // A folder with the program's name does not count.
    if (platform::winfs::Exists(std::string(root) + g.program) &&
        !platform::winfs::IsDirectory(std::string(root) + g.program)) {
      return g.code;
    }
  }
  return 0;
}

const Generation* FindGeneration(int code) {
  for (const Generation& g : kGenerations)
    if (g.code == code) return &g;
  return nullptr;
}

}  // namespace installer
