/*
 * Runs a program to its end. FindOnPath resolves argv[0] as a shell would, and RunAndWait builds
 * the child's environment and argument arrays. It spawns the child with standard input from
 * /dev/null and both standard output and standard error on one unlinked temporary file, waits,
 * then reads that file back. Failures before the spawn succeeds leave started false with the
 * reason in message.
 */
#include "platform/process/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace platform {

std::optional<std::filesystem::path> FindOnPath(const std::string& name) {
  // A name with a slash is a path, relative or absolute, and is only checked for execute
  // permission, never searched.
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry, as in "a::b", stands for the current folder.
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

RunOutput RunAndWait(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment,
                     size_t maxOutput) {
  RunOutput result;
  if (argv.empty()) {
    result.message = "no program given";
    return result;
  }
  auto program = FindOnPath(argv[0]);
  if (!program) {
    result.message = argv[0] + ": not found";
    return result;
  }

  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // Inherited entries are dropped when their name matches a given one exactly, case included;
    // the given pairs are appended at the end, e.g. PATH=/bin plus {PATH, /opt} leaves PATH=/opt
    // last.
    for (const auto& [name, value] : environment) {
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) envStrings.emplace_back(entry);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  // Output goes to an unlinked temporary file, not a pipe: a server the program starts in the
  // background (wineserver) inherits the descriptor, and a pipe would stay open until it quits.
  char tmpl[] = "/tmp/harbrin-run-XXXXXX";
  // O_CLOEXEC keeps this descriptor itself out of the child; only the copies that dup2 makes on
  // descriptors 1 and 2 reach it.
  int outFd = ::mkostemp(tmpl, O_CLOEXEC);
  if (outFd < 0) {
    result.message = std::string("temporary file: ") + std::strerror(errno);
    return result;
  }
  ::unlink(tmpl);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(outFd);
    result.message = program->string() + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ::close(outFd);
      result.message = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
  }
  char buf[4096];
  // pread starts at offset 0 because the child moved the shared offset to the end; with maxOutput
  // 5000 the first read keeps 4096 bytes, the second 904, and the loop stops.
  for (off_t at = 0; result.output.size() < maxOutput;) {
    ssize_t n = ::pread(outFd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    result.output.append(buf, std::min(maxOutput - result.output.size(), static_cast<size_t>(n)));
  }
  ::close(outFd);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace platform
