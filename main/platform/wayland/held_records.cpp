// Writing, reading and taking over the held-input records of Wayland agents.
#include "main/platform/wayland/held_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/input-event-codes.h>

namespace quillmar::platform::wayland {

namespace {

// The records of held input on this compositor: "<runtime folder>/quillmar-held-<display>-".
// The folder may be another user's (the compositor's): only this user's own files are read.
std::string recordPrefixOf() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  const char *display = std::getenv("WAYLAND_DISPLAY");
  if (runtime == nullptr || *runtime == '\0')
    return "";
  std::string name = display != nullptr && *display != '\0' ? display : "socket";
  std::replace(name.begin(), name.end(), '/', '_');
  return std::string(runtime) + "/quillmar-held-" + name + "-";
}

// When process `pid` started, in clock ticks since boot (/proc/PID/stat's 22nd field); 0 when
// no such process runs. A pid that the system gave to another process since has another start.
unsigned long long processStart(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name in parentheses may hold spaces; the fields after it are counted from 3.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string skipped;
  for (int field = 3; field < 22; ++field)
    fields >> skipped;
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// The first line of a record: the agent that wrote it, by pid and start.
std::string recordHeader(long pid) { return "agent " + std::to_string(pid) + " " + std::to_string(processStart(pid)); }

// The text of the record at `path` when it is a plain file of this user's that only this user
// may write (a link, another user's file or a folder is never read); nothing otherwise.
std::optional<std::string> readOwnRecord(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      st.st_size < 65536) {
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    if (read(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()))
      text = std::move(content);
  }
  close(fd);
  return text;
}

} // namespace

std::string heldRecordPrefix() { return recordPrefixOf(); }

void writeHeldRecord(const std::string &path, const std::string &lines) {
  if (path.empty())
    return;
  if (lines.empty()) {
    std::remove(path.c_str());
    return;
  }
  // Written whole or not at all: a process killed while writing leaves the older record.
  const std::string part = path + ".part";
  const std::string whole = recordHeader(getpid()) + "\n" + lines;
  // A new file of this user's, whatever stood at that name.
  std::remove(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const bool written = ::write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
  ::close(fd);
  if (written)
    std::rename(part.c_str(), path.c_str());
}

std::vector<std::string> takeLeftBehindRecords(const std::string &prefix) {
  std::vector<std::string> taken;
  const std::size_t slash = prefix.rfind('/');
  if (slash == std::string::npos)
    return taken;
  const std::string folder = prefix.substr(0, slash), stem = prefix.substr(slash + 1);
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr)
    return taken;
  std::vector<std::string> records;
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(stem) || name.ends_with(".part"))
      continue;
    char *end = nullptr;
    const long pid = std::strtol(name.c_str() + stem.size(), &end, 10);
    if (pid > 0 && end != nullptr && *end == '\0')
      records.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const std::string &path : records) {
    // Only a record that names its writer, by a pid and start that no running process has now:
    // a live agent's record, one whose pid went to another process, or a file of anyone else's
    // is never acted on (nor one of an older agent, which names no writer).
    const std::optional<std::string> text = readOwnRecord(path);
    if (!text)
      continue;
    std::istringstream in(*text);
    std::string header;
    std::getline(in, header);
    std::istringstream fields(header);
    std::string word;
    long pid = 0;
    unsigned long long start = 0;
    if (!(fields >> word >> pid >> start) || word != "agent" || path != prefix + std::to_string(pid) || start == 0 ||
        processStart(pid) == start)
      continue;
    taken.push_back(text->substr(std::min(text->size(), header.size() + 1)));
    std::remove(path.c_str());
  }
  return taken;
}

std::string heldRecordLines(const std::vector<std::uint32_t> &buttons, const std::vector<std::uint32_t> &keys) {
  std::ostringstream lines;
  for (const std::uint32_t code : buttons)
    lines << "b " << code << "\n";
  for (const std::uint32_t code : keys)
    lines << "k " << code << "\n";
  return lines.str();
}

void releaseLeftBehind(const std::function<void(std::uint32_t)> &button,
                       const std::function<void(std::uint32_t)> &key) {
  const std::string prefix = heldRecordPrefix();
  if (prefix.empty())
    return;
  constexpr std::uint32_t kLeft = BTN_LEFT, kRight = BTN_RIGHT;
  for (const std::string &lines : takeLeftBehindRecords(prefix)) {
    std::istringstream in(lines);
    char kind = 0;
    std::uint32_t code = 0;
    while (in >> kind >> code) {
      if (kind == 'b' && (code == kLeft || code == kRight))
        button(code);
      else if (kind == 'k' && code < 0x300)
        key(code);
    }
  }
}

} // namespace quillmar::platform::wayland
